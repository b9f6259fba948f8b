#include "capture/query_piece.h"

#include <array>
#include <charconv>
#include <vector>

#include "capture/text_util.h"

namespace quillix {
namespace {

// Larger numbers are no byte offsets of a file a person downloads.
constexpr size_t MaxDigits = 15;

struct FormNames {
  PieceForm form;
  std::string_view first;
  std::string_view last;  // empty when one parameter carries "first-last"
};

constexpr std::array<FormNames, 5> Forms = {{
    {PieceForm::Range, "range", ""},
    {PieceForm::Bytes, "bytes", ""},
    {PieceForm::ByteRange, "byterange", ""},
    {PieceForm::ByteStartEnd, "bytestart", "byteend"},
    {PieceForm::StartEnd, "start", "end"},
}};

const FormNames& namesOf(PieceForm form) {
  for (const FormNames& names : Forms) {
    if (names.form == form) return names;
  }
  return Forms[0];
}

// One "name=value" of a query, as written.
struct Parameter {
  std::string_view text;
  std::string nameL;
  std::string_view value;
};

// A target split at its query: what comes before "?", the parameters, and a fragment with its "#".
struct SplitTarget {
  std::string_view path;
  std::vector<Parameter> parameters;
  std::string_view fragment;
};

SplitTarget splitTarget(std::string_view target) {
  SplitTarget split;
  const size_t hash = target.find('#');
  if (hash != std::string_view::npos) {
    split.fragment = target.substr(hash);
    target = target.substr(0, hash);
  }
  const size_t question = target.find('?');
  split.path = target.substr(0, question);
  if (question == std::string_view::npos) return split;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view text = query.substr(0, amp);
    const size_t equals = text.find('=');
    split.parameters.push_back({text, toLowerAscii(text.substr(0, equals)),
                                equals == std::string_view::npos ? std::string_view() : text.substr(equals + 1)});
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return split;
}

std::optional<int64_t> byteCount(std::string_view text) {
  if (text.empty() || text.size() > MaxDigits) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const Parameter* parameterNamed(const SplitTarget& split, std::string_view nameL) {
  for (const Parameter& parameter : split.parameters) {
    if (parameter.nameL == nameL) return &parameter;
  }
  return nullptr;
}

// "first-last" or "first-".
std::optional<QueryPiece> spanOf(PieceForm form, std::string_view value) {
  const size_t dash = value.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<int64_t> first = byteCount(value.substr(0, dash));
  if (!first) return std::nullopt;
  if (dash + 1 == value.size()) return QueryPiece{form, *first, std::nullopt};
  const std::optional<int64_t> last = byteCount(value.substr(dash + 1));
  if (!last) return std::nullopt;
  return QueryPiece{form, *first, last};
}

std::optional<QueryPiece> pieceOf(const SplitTarget& split, const FormNames& names) {
  const Parameter* first = parameterNamed(split, names.first);
  if (first == nullptr) return std::nullopt;
  if (names.last.empty()) return spanOf(names.form, first->value);
  const Parameter* last = parameterNamed(split, names.last);
  if (last == nullptr) return std::nullopt;
  const std::optional<int64_t> from = byteCount(first->value), to = byteCount(last->value);
  if (!from || !to) return std::nullopt;
  return QueryPiece{names.form, *from, to};
}

std::optional<QueryPiece> pieceOf(const SplitTarget& split) {
  for (const FormNames& names : Forms) {
    const std::optional<QueryPiece> piece = pieceOf(split, names);
    if (piece && (!piece->last || *piece->last >= piece->first)) return piece;
  }
  return std::nullopt;
}

bool isPieceParameter(const Parameter& parameter, const FormNames& names) {
  return parameter.nameL == names.first || (!names.last.empty() && parameter.nameL == names.last);
}

// The target again, each parameter of the piece replaced by what `rewrite` gives (nothing drops it).
template <typename Rewrite>
std::string rebuilt(const SplitTarget& split, const FormNames& names, Rewrite rewrite) {
  std::string query;
  for (const Parameter& parameter : split.parameters) {
    std::optional<std::string> text = std::string(parameter.text);
    if (isPieceParameter(parameter, names)) text = rewrite(parameter);
    if (!text) continue;
    query += (query.empty() ? "" : "&") + *text;
  }
  return std::string(split.path) + (query.empty() ? "" : "?" + query) + std::string(split.fragment);
}

}  // namespace

std::optional<QueryPiece> queryPieceOf(std::string_view target) { return pieceOf(splitTarget(target)); }

std::string withoutQueryPiece(std::string_view target) {
  std::string whole(target);
  // A target may name its piece in more than one form; none of them is left. Each round drops at
  // least one parameter, so this ends.
  for (std::optional<QueryPiece> piece = queryPieceOf(whole); piece; piece = queryPieceOf(whole)) {
    whole = rebuilt(splitTarget(whole), namesOf(piece->form),
                    [](const Parameter&) { return std::optional<std::string>(); });
  }
  return whole;
}

std::string withQueryPiece(std::string_view target, int64_t first, int64_t last) {
  const SplitTarget split = splitTarget(target);
  const std::optional<QueryPiece> piece = pieceOf(split);
  if (!piece) return std::string(target);
  const FormNames& names = namesOf(piece->form);
  return rebuilt(split, names, [&](const Parameter& parameter) {
    const std::string name(parameter.text.substr(0, parameter.text.find('=')));
    if (names.last.empty()) return std::optional(name + "=" + std::to_string(first) + "-" + std::to_string(last));
    return std::optional(name + "=" + std::to_string(parameter.nameL == names.first ? first : last));
  });
}

}  // namespace quillix
