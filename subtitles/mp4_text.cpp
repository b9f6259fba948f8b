#include "subtitles/mp4_text.h"
