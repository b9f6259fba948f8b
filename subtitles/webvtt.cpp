#include "subtitles/webvtt.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "subtitles/cue_text.h"

namespace quillix::subtitles {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kArrow = "-->";
constexpr std::string_view kTimestampMap = "X-TIMESTAMP-MAP=";
// U+2060 WORD JOINER: invisible, and not a letter, so that no SubRip reader takes what follows a
// '<' or '{' for a tag or an override.
constexpr std::string_view kWordJoiner = "\xE2\x81\xA0";
// Hours beyond nine digits would be years of media; refusing them keeps every sum in range.
constexpr size_t kMaxHourDigits = 9;
constexpr size_t kMaxMpegTsDigits = 18;

// The lines of a text ended by LF, CRLF or CR.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}

  std::optional<std::string_view> next() {
    if (text_.empty()) return std::nullopt;
    const size_t end = std::min(text_.find_first_of("\r\n"), text_.size());
    const std::string_view line = text_.substr(0, end);
    size_t taken = end;
    if (taken < text_.size()) taken += text_.compare(taken, 2, "\r\n") == 0 ? 2 : 1;
    text_.remove_prefix(taken);
    return line;
  }

 private:
  std::string_view text_;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

void skipBlanks(std::string_view& text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
}

// The digits at the front of `text` (at most `maxDigits` of them), consumed.
std::optional<int64_t> takeNumber(std::string_view& text, size_t minDigits, size_t maxDigits) {
  size_t count = 0;
  int64_t value = 0;
  while (count < text.size() && isDigit(text[count])) {
    if (count == maxDigits) return std::nullopt;
    value = value * 10 + (text[count] - '0');
    ++count;
  }
  if (count < minDigits) return std::nullopt;
  text.remove_prefix(count);
  return value;
}

bool takeChar(std::string_view& text, char expected) {
  if (text.empty() || text.front() != expected) return false;
  text.remove_prefix(1);
  return true;
}

// A WebVTT timestamp, "mm:ss.ttt" or "h:mm:ss.ttt", consumed from the front of `text`.
std::optional<int64_t> takeTimestamp(std::string_view& text) {
  std::string_view rest = text;
  const auto first = takeNumber(rest, 1, kMaxHourDigits);
  if (!first || !takeChar(rest, ':')) return std::nullopt;
  const bool twoDigitFirst = text.size() - rest.size() == 3;
  const auto second = takeNumber(rest, 2, 2);
  if (!second) return std::nullopt;
  int64_t hours = 0, minutes = *first, seconds = *second;
  if (takeChar(rest, ':')) {
    const auto third = takeNumber(rest, 2, 2);
    if (!third) return std::nullopt;
    hours = *first;
    minutes = *second;
    seconds = *third;
  } else if (!twoDigitFirst) {
    return std::nullopt;
  }
  if (!takeChar(rest, '.')) return std::nullopt;
  const auto millis = takeNumber(rest, 3, 3);
  if (!millis || minutes > 59 || seconds > 59) return std::nullopt;
  text = rest;
  return ((hours * 60 + minutes) * 60 + seconds) * 1000 + *millis;
}

struct Timing {
  int64_t startMs;
  int64_t endMs;
};

// "00:01.000 --> 00:04.000 line:0 align:start": the settings after the end are not kept.
std::optional<Timing> parseTiming(std::string_view line) {
  skipBlanks(line);
  const auto start = takeTimestamp(line);
  skipBlanks(line);
  if (!start || !line.starts_with(kArrow)) return std::nullopt;
  line.remove_prefix(kArrow.size());
  skipBlanks(line);
  const auto end = takeTimestamp(line);
  if (!end || (!line.empty() && !isBlank(line.front()))) return std::nullopt;
  return Timing{*start, *end};
}

// "MPEGTS:900000,LOCAL:00:00:00.000", in either order.
std::optional<TimestampMap> parseTimestampMap(std::string_view value) {
  std::optional<int64_t> mpegTs, localMs;
  while (!value.empty()) {
    const size_t comma = std::min(value.find(','), value.size());
    std::string_view field = value.substr(0, comma);
    value.remove_prefix(std::min(comma + 1, value.size()));
    skipBlanks(field);
    if (field.starts_with("MPEGTS:")) {
      field.remove_prefix(7);
      mpegTs = takeNumber(field, 1, kMaxMpegTsDigits);
    } else if (field.starts_with("LOCAL:")) {
      field.remove_prefix(6);
      localMs = takeTimestamp(field);
    } else {
      return std::nullopt;
    }
    skipBlanks(field);
    if (!field.empty()) return std::nullopt;
  }
  if (!mpegTs || !localMs) return std::nullopt;
  return TimestampMap{*mpegTs, *localMs};
}

bool isHeader(std::string_view text) {
  constexpr std::string_view kSignature = "WEBVTT";
  if (!text.starts_with(kSignature)) return false;
  const std::string_view after = text.substr(kSignature.size());
  return after.empty() || after[0] == ' ' || after[0] == '\t' || after[0] == '\n' || after[0] == '\r';
}

bool contains(std::string_view line, std::string_view part) { return line.find(part) != std::string_view::npos; }

// Reads the blocks after the header: cues, and comments, styles and regions to pass over.
class BlockReader {
 public:
  explicit BlockReader(Lines lines) : lines_(lines) {}

  // The header's own lines, up to the first blank line (or to a cue that comes without one).
  std::optional<TimestampMap> readHeader() {
    std::optional<TimestampMap> map;
    while (const auto line = nextLine()) {
      if (line->empty()) break;
      if (contains(*line, kArrow)) {
        pushBack(*line);
        break;
      }
      if (line->starts_with(kTimestampMap)) map = parseTimestampMap(line->substr(kTimestampMap.size()));
    }
    return map;
  }

  std::vector<Cue> readCues() {
    while (!cues_.full()) {
      const auto first = nextLine();
      if (!first) break;
      if (first->empty()) continue;
      if (contains(*first, kArrow)) {
        readCue(*first);
        continue;
      }
      // An identifier before the timing line, or a block without a cue (NOTE, STYLE, REGION).
      const auto second = nextLine();
      if (!second || second->empty()) continue;
      if (contains(*second, kArrow) && !isCommentOrDefinition(*first)) {
        readCue(*second);
      } else {
        skipBlock();
      }
    }
    return cues_.take();
  }

 private:
  static bool isCommentOrDefinition(std::string_view line) {
    for (const std::string_view keyword : {"NOTE", "STYLE", "REGION"}) {
      if (line.starts_with(keyword) && (line.size() == keyword.size() || isBlank(line[keyword.size()]))) return true;
    }
    return false;
  }

  void readCue(std::string_view timingLine) {
    const auto timing = parseTiming(timingLine);
    if (!timing) return skipBlock();
    std::string text;
    while (const auto line = nextLine()) {
      if (line->empty()) break;
      // A line with an arrow is the timing line of a cue that follows without a blank line.
      if (contains(*line, kArrow)) {
        pushBack(*line);
        break;
      }
      if (!text.empty()) text += '\n';
      text += *line;
    }
    if (timing->endMs < timing->startMs) return;
    cues_.add({timing->startMs, timing->endMs, normalizeWebVttCueText(text)});
  }

  void skipBlock() {
    while (const auto line = nextLine()) {
      if (line->empty()) return;
    }
  }

  std::optional<std::string_view> nextLine() {
    if (pushedBack_) return std::exchange(pushedBack_, std::nullopt);
    return lines_.next();
  }
  void pushBack(std::string_view line) { pushedBack_ = line; }

  Lines lines_;
  std::optional<std::string_view> pushedBack_;
  CueCollector cues_;
};

std::string timestamp(int64_t ms, char fractionSeparator) {
  ms = std::max<int64_t>(ms, 0);
  char text[40];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%03lld", static_cast<long long>(ms / 3'600'000),
                static_cast<long long>(ms / 60'000 % 60), static_cast<long long>(ms / 1000 % 60), fractionSeparator,
                static_cast<long long>(ms % 1000));
  return text;
}

// SubRip text from Cue text: the tags stay, the references become their characters; a '<' or '{'
// is followed by a word joiner so that it starts no tag or override, and a '>' after "--" is
// preceded by one so that no line holds the arrow of a timing line.
std::string subRipText(std::string_view cueText) {
  std::string text;
  size_t at = 0;
  while (at < cueText.size()) {
    if (cueText[at] == '<') {
      const size_t end = cueText.find('>', at);
      if (end == std::string_view::npos) break;
      text += cueText.substr(at, end - at + 1);
      at = end + 1;
      continue;
    }
    if (cueText.compare(at, 5, "&amp;") == 0) {
      text += '&';
      at += 5;
    } else if (cueText.compare(at, 4, "&lt;") == 0) {
      text += '<';
      text += kWordJoiner;
      at += 4;
    } else if (cueText.compare(at, 4, "&gt;") == 0) {
      if (text.ends_with("--")) text += kWordJoiner;
      text += '>';
      at += 4;
    } else {
      text += cueText[at];
      if (cueText[at] == '{') text += kWordJoiner;
      ++at;
    }
  }
  return text;
}

// Writes each cue with text, its text made Cue text again so that nothing a caller put in a cue
// can split it or add markup, numbered from 1.
template <typename WriteCue>
std::string writeCues(std::string header, const std::vector<Cue>& cues, WriteCue writeCue) {
  std::string file = std::move(header);
  size_t number = 0;
  for (const Cue& cue : cues) {
    const std::string text = normalizeWebVttCueText(cue.text);
    if (text.empty()) continue;
    file += std::to_string(++number);
    file += '\n';
    writeCue(file, cue.startMs, std::max(cue.endMs, cue.startMs), text);
    file += "\n\n";
  }
  return file;
}

}  // namespace

std::optional<WebVttFile> readWebVtt(std::string_view text) {
  text = text.substr(0, MaxDocumentBytes);
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  if (!isHeader(text)) return std::nullopt;
  Lines lines(text);
  lines.next();  // "WEBVTT" and whatever follows it on its line
  BlockReader reader(lines);
  WebVttFile file;
  file.timestampMap = reader.readHeader();
  file.cues = reader.readCues();
  return file;
}

std::string writeWebVtt(const std::vector<Cue>& cues) {
  return writeCues("WEBVTT\n\n", cues, [](std::string& file, int64_t start, int64_t end, const std::string& text) {
    file += timestamp(start, '.') + " --> " + timestamp(end, '.') + '\n' + text;
  });
}

std::string writeSrt(const std::vector<Cue>& cues) {
  return writeCues("", cues, [](std::string& file, int64_t start, int64_t end, const std::string& text) {
    file += timestamp(start, ',') + " --> " + timestamp(end, ',') + '\n' + subRipText(text);
  });
}

}  // namespace quillix::subtitles
