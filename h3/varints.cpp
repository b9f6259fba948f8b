#include "h3/varints.h"

#include <algorithm>

namespace quillix::h3 {
namespace {

size_t varintLength(uint8_t firstByte) { return size_t{1} << (firstByte >> 6); }

// How many bytes `held` must hold for `count` whole integers, as far as its first bytes tell.
size_t bytesWanted(const std::vector<uint8_t>& held, size_t count) {
  size_t wanted = 0;
  for (size_t read = 0; read < count; ++read) {
    if (wanted >= held.size()) return wanted + 1;
    wanted += varintLength(held[wanted]);
  }
  return wanted;
}

}  // namespace

bool gatherVarints(std::vector<uint8_t>& held, Bytes& bytes, size_t count) {
  for (;;) {
    const size_t wanted = bytesWanted(held, count);
    if (held.size() >= wanted) return true;
    if (bytes.empty()) return false;
    const size_t taken = std::min(wanted - held.size(), bytes.size());
    held.insert(held.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    bytes = bytes.subspan(taken);
  }
}

}  // namespace quillix::h3
