#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace quillix::rtmp {

// An FLV file written front to back. Its header, written first, gets its type flags only at the
// end, once every tag is known.
class FlvFileWriter {
 public:
  // Creates the file at `path`, or empties it; isOpen() says whether that worked.
  explicit FlvFileWriter(const std::string& path);
  // Closes a file that was not finished, its header as it was written.
  ~FlvFileWriter();
  FlvFileWriter(const FlvFileWriter&) = delete;
  FlvFileWriter& operator=(const FlvFileWriter&) = delete;

  bool isOpen() const { return file_ != nullptr; }
  // The open file's descriptor.
  int descriptor() const { return fileno(file_); }
  // The bytes of the writes that reached the file whole.
  uint64_t written() const { return written_; }

  // Appends the bytes to the open file; false when they did not all reach it (errno says why).
  bool write(std::span<const uint8_t> bytes);

  // Puts `typeFlags` into the header when a write reached the file, and closes the file. False when
  // closing it failed, so that bytes still buffered may be lost (errno says why); true once the
  // file is closed, also when it never opened.
  bool finish(uint8_t typeFlags);

 private:
  std::FILE* file_;
  uint64_t written_ = 0;
};

}  // namespace quillix::rtmp
