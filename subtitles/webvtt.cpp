#include "subtitles/webvtt.h"
