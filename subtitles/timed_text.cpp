#include "subtitles/timed_text.h"
