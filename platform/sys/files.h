#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillix::sys {

// Moves a file to a new name, also onto another file system. Fails, leaving both names as they
// were, when the target already exists or the source cannot be moved.
bool moveFileNoReplace(const std::string& from, const std::string& to);

// Deletes a file; a file that is already missing is not an error.
bool deleteFile(const std::string& path);

bool fileExists(const std::string& path);

// The size of a regular file, empty when there is no such file.
std::optional<uint64_t> fileSize(const std::string& path);

// Copies a file, replacing the target; false when either side fails.
bool copyFile(const std::string& from, const std::string& to);

}  // namespace quillix::sys
