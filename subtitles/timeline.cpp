#include "subtitles/timeline.h"
