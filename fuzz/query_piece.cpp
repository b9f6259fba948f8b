// Sniffed and forwarded request targets name the pieces of a file: whatever a target holds, the
// file without its piece names no piece any more, and a piece asked for again in the target's own
// form is read back as exactly that piece.
#include "capture/query_piece.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  const std::optional<quillix::QueryPiece> piece = quillix::queryPieceOf(target);
  if (!piece) return 0;
  if (quillix::queryPieceOf(quillix::withoutQueryPiece(target)).has_value()) std::abort();
  const std::optional<quillix::QueryPiece> next = quillix::queryPieceOf(quillix::withQueryPiece(target, 1000, 1999));
  if (!next || next->first != 1000 || next->last != 1999) std::abort();
  return 0;
}
