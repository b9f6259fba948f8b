#pragma once

#include <string>
#include <string_view>

#include "capture/detection_table.h"

namespace quillix::cli {

// 8-bit text as a JSON string: bytes 0x20 to 0x7E stand for themselves (escaped where JSON
// requires), every other byte is written as \u00XX, so each byte can be recovered.
std::string jsonString(std::string_view bytes);

// One detection as a JSON object on one line, with the thirteen fields of a detection.
std::string detectionJson(const Detection& row);

}  // namespace quillix::cli
