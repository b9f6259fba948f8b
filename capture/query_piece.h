#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillix {

// Players that feed the browser themselves (Media Source Extensions) often fetch one file in
// pieces whose byte range travels in the query instead of a Range header:
// "clip.mp4?range=0-99999", "?bytes=0-99999", "?bytestart=0&byteend=99999", or "?start=0&end=99999"
// when both are byte counts. Every such request is a piece of the file the URL names without them.

// Which parameters carry the range.
enum class PieceForm : uint8_t {
  Range,         // range=a-b
  Bytes,         // bytes=a-b
  ByteRange,     // byterange=a-b
  ByteStartEnd,  // bytestart=a&byteend=b
  StartEnd,      // start=a&end=b
};

struct QueryPiece {
  PieceForm form = PieceForm::Range;
  int64_t first = 0;
  std::optional<int64_t> last;  // nothing for an open end ("range=100-")

  // How many bytes the piece asks for; nothing for an open end.
  std::optional<int64_t> length() const { return last ? std::optional(*last - first + 1) : std::nullopt; }
};

// The piece a request target ("/path?query") asks for, or nothing when its query names none.
// Parameter names are compared without regard to letter case; a range whose end lies before its
// start is not a piece.
std::optional<QueryPiece> queryPieceOf(std::string_view target);

// The target without the parameters of its piece, in every form it names one (and without "?"
// when nothing is left of the query); the target unchanged when it names no piece.
std::string withoutQueryPiece(std::string_view target);

// The target asking for bytes `first` to `last` in the form it already uses; the target unchanged
// when it names no piece.
std::string withQueryPiece(std::string_view target, int64_t first, int64_t last);

}  // namespace quillix
