#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "subtitles/cue.h"

namespace quillix::subtitles {

// The markup a cue keeps: italic, bold and underline, each on or off.
struct Emphasis {
  bool italic = false;
  bool bold = false;
  bool underline = false;

  bool operator==(const Emphasis&) const = default;
};

// Builds cue text as Cue describes it from plain characters and the emphasis of each run. Whatever
// a reader hands it, the result holds well-formed UTF-8 (U+FFFD for what is not), no control
// characters, '&', '<' and '>' escaped, tags that open and close in order, no empty line and so no
// "-->" and no blank line that would split the cue. Runs of blanks become one space and lines lose
// the blanks at their ends. The text stops growing, at a character, before it would pass
// MaxCueBytes with its closing tags.
class CueTextBuilder {
 public:
  void append(std::string_view utf8, Emphasis emphasis);
  void appendCharacter(char32_t codePoint, Emphasis emphasis);
  void lineBreak();
  std::string finish();
  // True once a character did not fit: nothing more goes in.
  bool full() const { return full_; }

 private:
  bool writeCharacter(char32_t codePoint, Emphasis emphasis);
  void appendWord(std::string_view& utf8);
  void openAndClose(Emphasis wanted);
  void closeDownTo(size_t keep);
  size_t closingBytes() const { return open_.size() * 4; }

  std::string text_;
  std::string open_;  // the names of the tags written and not yet closed ('i', 'b', 'u'), innermost last
  bool lineHasText_ = false;
  bool breakPending_ = false;
  bool spacePending_ = false;
  bool full_ = false;
};

// WebVTT cue text (its lines joined by '\n') as Cue text: <i>, <b> and <u> kept, every other tag
// dropped with its text kept, and character references decoded.
std::string normalizeWebVttCueText(std::string_view cueText);

// Keeps the cues of one reading within MaxCues and MaxLanguageBytes, so that a small document
// whose cues multiply (a TTML paragraph cut at every time its spans name) stays bounded too.
class CueCollector {
 public:
  // Adds a cue whose text is not empty; false once the bounds are reached.
  bool add(Cue cue);
  bool full() const { return full_; }
  size_t size() const { return cues_.size(); }
  // A cue added before, to be lengthened; its text stays as it is.
  Cue& at(size_t index) { return cues_[index]; }
  std::vector<Cue> take() { return std::move(cues_); }

 private:
  std::vector<Cue> cues_;
  size_t bytes_ = 0;
  bool full_ = false;
};

}  // namespace quillix::subtitles
