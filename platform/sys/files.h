#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillix::sys {

// Moves a file to a new name, also onto another file system. Fails, leaving both names as they
// were, when the target already exists or the source cannot be moved.
bool moveFileNoReplace(const std::string& from, const std::string& to);

// The name a file takes when `path` is taken: "clip.mp4" with 2 gives "clip (2).mp4". The number
// goes before the extension of the file name, or at its end when it has none.
std::string numberedName(const std::string& path, int number);

// Creates an empty file under the first free name among `path`, "path (2)", "path (3)" ... and
// returns that name. Creation is exclusive, so a name is never taken twice, not even by a race.
// Empty when the file cannot be created for another reason than a taken name.
std::optional<std::string> createUnderFreeName(const std::string& path);

// Creates a folder under the first free name as createUnderFreeName does for a file.
std::optional<std::string> createFolderUnderFreeName(const std::string& path);

// Deletes a folder with everything in it; a missing folder is not an error. Symbolic links are
// never followed: one inside goes without what it leads to, and a `path` that is one, or is no
// folder at all, is left as it is.
void deleteFolderTree(const std::string& path);

// Moves `from` to the first free name among `to`, "to (2)" ... and returns the name it has now.
// A name that already is `from` counts as free, so a file never moves to make room for itself.
// Empty when it cannot be moved; it then stays where it was.
std::optional<std::string> moveToFreeName(const std::string& from, const std::string& to);

// Deletes a file; a file that is already missing is not an error.
bool deleteFile(const std::string& path);

bool fileExists(const std::string& path);

// Whether `path` itself is a symbolic link (it is not followed).
bool isSymbolicLink(const std::string& path);

// Whether the file system that holds `path` has less than a mebibyte left for this process. A
// writer's last writes may have failed there without the writer reporting it.
bool onNearlyFullFileSystem(const std::string& path);

// The size of a regular file, empty when there is no such file.
std::optional<uint64_t> fileSize(const std::string& path);

// Copies a file, replacing the target; false when either side fails.
bool copyFile(const std::string& from, const std::string& to);

}  // namespace quillix::sys
