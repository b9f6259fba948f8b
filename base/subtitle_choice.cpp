#include "base/subtitle_choice.h"
