#include "subtitles/languages.h"
