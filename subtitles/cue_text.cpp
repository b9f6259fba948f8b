#include "subtitles/cue_text.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/unicode_text.h"

namespace quillix::subtitles {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
// A character reference longer than this is no reference: its '&' stays text.
constexpr size_t kMaxReferenceLength = 32;

// Printable ASCII that is written as it is and needs no look at what came before.
bool isPlain(char c) { return c > ' ' && c < 0x7F && c != '&' && c != '<' && c != '>'; }

bool isBlank(char32_t codePoint) {
  return codePoint == ' ' || codePoint == '\t' || codePoint == '\r' || codePoint == '\f' || codePoint == '\v';
}

void appendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

constexpr std::string_view kTagNames = "ibu";

bool wants(Emphasis emphasis, char tag) {
  return tag == 'i' ? emphasis.italic : tag == 'b' ? emphasis.bold : emphasis.underline;
}

// The value of a reference's name ("amp", "#233", "#x1F600"), nullopt for a name it does not know.
std::optional<char32_t> referenceValue(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, char32_t>, 8> kNamed = {{
      {"amp", '&'},
      {"lt", '<'},
      {"gt", '>'},
      {"quot", '"'},
      {"apos", '\''},
      {"nbsp", 0x00A0},
      {"lrm", 0x200E},
      {"rlm", 0x200F},
  }};
  for (const auto& [known, value] : kNamed) {
    if (name == known) return value;
  }
  if (name.size() < 2 || name[0] != '#') return std::nullopt;
  const bool hex = name[1] == 'x' || name[1] == 'X';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (const char digit : digits) {
    int number = -1;
    if (digit >= '0' && digit <= '9') number = digit - '0';
    if (hex && digit >= 'a' && digit <= 'f') number = digit - 'a' + 10;
    if (hex && digit >= 'A' && digit <= 'F') number = digit - 'A' + 10;
    if (number < 0) return std::nullopt;
    // Past the last code point the value only needs to stay out of range.
    value = std::min<uint32_t>(value * (hex ? 16 : 10) + static_cast<uint32_t>(number), 0x110000);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  return value == 0 || value > 0x10FFFF || surrogate ? kReplacement : static_cast<char32_t>(value);
}

// The tag's name: what comes before its classes and annotation ("c" of "c.yellow", "v" of "v Ann").
std::string_view tagName(std::string_view tag) {
  return tag.substr(0, std::min(tag.find_first_of(". \t\n\f\r"), tag.size()));
}

}  // namespace

void CueTextBuilder::append(std::string_view utf8, Emphasis emphasis) {
  while (!utf8.empty() && !full_) {
    const auto character = decodeUtf8(utf8);
    const bool written = writeCharacter(character.length == 0 ? kReplacement : character.codePoint, emphasis);
    utf8.remove_prefix(std::max<size_t>(character.length, 1));
    if (written) appendWord(utf8);
  }
}

// Right after a character went in, with the tags and the space before it, the plain characters
// that follow it go in as they are, as far as the bound allows.
void CueTextBuilder::appendWord(std::string_view& utf8) {
  size_t length = 0;
  while (length < utf8.size() && isPlain(utf8[length])) ++length;
  const size_t room = MaxCueBytes - std::min(MaxCueBytes, text_.size() + closingBytes());
  const size_t taken = std::min(length, room);
  text_ += utf8.substr(0, taken);
  utf8.remove_prefix(taken);
  if (taken < length) full_ = true;
}

void CueTextBuilder::appendCharacter(char32_t codePoint, Emphasis emphasis) { writeCharacter(codePoint, emphasis); }

bool CueTextBuilder::writeCharacter(char32_t codePoint, Emphasis emphasis) {
  if (full_) return false;
  if (codePoint == '\n') {
    lineBreak();
    return false;
  }
  if (isBlank(codePoint)) {
    spacePending_ = lineHasText_;
    return false;
  }
  if (isControlCharacter(codePoint)) return false;

  // The character goes in whole with the tags and the break or space before it, or not at all.
  const size_t sizeBefore = text_.size();
  const std::string openBefore = open_;
  openAndClose(emphasis);
  switch (codePoint) {
    case '&':
      text_ += "&amp;";
      break;
    case '<':
      text_ += "&lt;";
      break;
    case '>':
      text_ += "&gt;";
      break;
    default:
      appendUtf8(text_, codePoint);
  }
  if (text_.size() + closingBytes() > MaxCueBytes) {
    text_.resize(sizeBefore);
    open_ = openBefore;
    full_ = true;
    return false;
  }
  lineHasText_ = true;
  return true;
}

void CueTextBuilder::lineBreak() {
  if (!lineHasText_) return;
  breakPending_ = true;
  spacePending_ = false;
  lineHasText_ = false;
}

// Closes the tags that are no longer wanted (and those opened inside them, which are opened again
// after), then writes the pending break or space, then opens what is wanted and not open.
void CueTextBuilder::openAndClose(Emphasis wanted) {
  const auto unwanted = std::find_if(open_.begin(), open_.end(), [&](char tag) { return !wants(wanted, tag); });
  closeDownTo(static_cast<size_t>(unwanted - open_.begin()));
  if (breakPending_) text_ += '\n';
  if (spacePending_) text_ += ' ';
  breakPending_ = spacePending_ = false;
  for (const char tag : kTagNames) {
    if (wants(wanted, tag) && open_.find(tag) == std::string::npos) {
      text_ += {'<', tag, '>'};
      open_ += tag;
    }
  }
}

void CueTextBuilder::closeDownTo(size_t keep) {
  while (open_.size() > keep) {
    text_ += {'<', '/', open_.back(), '>'};
    open_.pop_back();
  }
}

std::string CueTextBuilder::finish() {
  closeDownTo(0);
  breakPending_ = spacePending_ = lineHasText_ = false;
  return std::move(text_);
}

std::string normalizeWebVttCueText(std::string_view cueText) {
  CueTextBuilder builder;
  std::array<uint32_t, 3> depth{};  // of <i>, <b> and <u>
  const auto emphasis = [&] { return Emphasis{depth[0] > 0, depth[1] > 0, depth[2] > 0}; };
  size_t at = 0;
  while (at < cueText.size() && !builder.full()) {
    const char next = cueText[at];
    if (next == '<') {
      // A tag that never ends takes the rest of the text with it, as a WebVTT reader's does.
      const size_t end = cueText.find('>', at + 1);
      if (end == std::string_view::npos) break;
      std::string_view tag = cueText.substr(at + 1, end - at - 1);
      const bool closing = tag.starts_with('/');
      if (closing) tag.remove_prefix(1);
      const std::string_view name = tagName(tag);
      const size_t index = name == "i" ? 0 : name == "b" ? 1 : name == "u" ? 2 : depth.size();
      if (index < depth.size()) {
        if (!closing) ++depth[index];
        if (closing && depth[index] > 0) --depth[index];
      }
      at = end + 1;
      continue;
    }
    if (next == '&') {
      // Only as far as the longest reference: a text of many '&' is read once, not once for each.
      const size_t length = cueText.substr(at + 1, kMaxReferenceLength + 1).find(';');
      if (length != std::string_view::npos) {
        if (const auto value = referenceValue(cueText.substr(at + 1, length))) {
          builder.appendCharacter(*value, emphasis());
          at += length + 2;
          continue;
        }
      }
      builder.appendCharacter('&', emphasis());
      ++at;
      continue;
    }
    const size_t special = std::min(cueText.find_first_of("<&", at), cueText.size());
    builder.append(cueText.substr(at, special - at), emphasis());
    at = special;
  }
  return builder.finish();
}

bool CueCollector::add(Cue cue) {
  if (full_) return false;
  if (cue.text.empty()) return true;
  if (cues_.size() >= MaxCues || bytes_ + cue.text.size() > MaxLanguageBytes) {
    full_ = true;
    return false;
  }
  bytes_ += cue.text.size();
  cues_.push_back(std::move(cue));
  return true;
}

}  // namespace quillix::subtitles
