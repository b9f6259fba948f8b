#include "subtitles/ttml.h"
