#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

namespace quillix::test {

// A fresh folder under the system's temporary folder (or under `parent`), removed with everything
// in it at the end.
class TempFolder {
 public:
  TempFolder() : TempFolder(std::filesystem::temp_directory_path()) {}
  explicit TempFolder(const std::filesystem::path& parent) {
    std::string pattern = (parent / "quillix-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder with a trailing "/", the form the program's folder names take.
  std::string withSlash() const { return path_.string() + "/"; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path`, replacing what was there; returns the content.
inline std::string writeFile(const std::string& path, std::string content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
  return content;
}

// The whole file; empty when it cannot be read. A file under /proc of a thread that ended after it
// was opened fails its read, which the stream reports by throwing.
inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// Where `text` appears in the bytes of the job store at `database` and its journal files, as
// `strings` would find it: "jobs.db-wal: 44 " for each file that holds it; empty when none does.
inline std::string copiesInStoreFiles(const std::string& database, const std::string& text) {
  std::string found;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string path = database + suffix;
    const std::string bytes = readFile(path);
    size_t count = 0;
    for (size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) ++count;
    if (count > 0) found += std::filesystem::path(path).filename().string() + ": " + std::to_string(count) + " ";
  }
  return found;
}

// `size` reproducible pseudo-random bytes.
inline std::string randomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// Every file under `folder` by its name there, with its size and a 64-bit FNV-1a checksum of its
// bytes, and every symbolic link with where it leads: two listings differ when a file, a byte of
// one or a link does, and a failed comparison stays short.
inline std::map<std::string, std::string> folderChecksums(const std::string& folder) {
  std::map<std::string, std::string> listing;
  for (const std::filesystem::directory_entry& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = std::filesystem::relative(entry.path(), folder).string();
    if (entry.is_symlink()) {
      listing[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      const std::string bytes = readFile(entry.path().string());
      uint64_t checksum = 14695981039346656037ULL;
      for (const char byte : bytes) checksum = (checksum ^ static_cast<unsigned char>(byte)) * 1099511628211ULL;
      listing[name] = std::to_string(bytes.size()) + " bytes, " + std::to_string(checksum);
    }
  }
  return listing;
}

}  // namespace quillix::test
