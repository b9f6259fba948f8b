// Feeds arbitrary bytes to the FLV audio extractor as a file and checks that the sound it copies
// never exceeds what the file holds. Both files live in memory (memfd), so no disk is touched.
#include "engine/flv_audio_extractor.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

int memoryFile(const char* name) {
  const int fd = memfd_create(name, 0);
  if (fd < 0) std::abort();
  return fd;
}

std::string pathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int flv = memoryFile("flv");
  static const int mp3 = memoryFile("mp3");
  if (ftruncate(flv, 0) != 0 || ftruncate(mp3, 0) != 0) std::abort();
  if (pwrite(flv, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  quillix::copyVp6Audio(pathOf(flv), pathOf(mp3));
  if (lseek(mp3, 0, SEEK_END) > static_cast<off_t>(size)) std::abort();
  return 0;
}
