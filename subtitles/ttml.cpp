#include "subtitles/ttml.h"

#include <algorithm>
#include <cmath>
#include <pugixml.hpp>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/unicode_text.h"
#include "subtitles/cue_text.h"

namespace quillix::subtitles {
namespace {

// Elements nested deeper than this are not read: the walk over a document is recursive.
constexpr int kMaxDepth = 64;
// A paragraph keeps at most this many pieces (its text nodes and line breaks), so that cutting it
// at every time its spans name stays cheap.
constexpr size_t kMaxRunsPerParagraph = 64;
constexpr size_t kMaxStyles = 1024;
constexpr size_t kMaxStyleReferences = 16;
constexpr int kMaxStyleChain = 8;
// Times beyond about 300 years are no subtitles' times; refusing them keeps every sum exact enough.
constexpr double kMaxSeconds = 1e10;

std::string_view localName(const char* qualified) {
  const std::string_view name(qualified);
  const size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is(pugi::xml_node node, std::string_view name) {
  return node.type() == pugi::node_element && localName(node.name()) == name;
}

// An attribute by its local name, whatever prefix the document bound to its namespace.
std::string_view attribute(pugi::xml_node node, std::string_view name) {
  for (const auto attr : node.attributes()) {
    if (localName(attr.name()) == name) return attr.value();
  }
  return {};
}

bool hasAttribute(pugi::xml_node node, std::string_view name) {
  for (const auto attr : node.attributes()) {
    if (localName(attr.name()) == name) return true;
  }
  return false;
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && isXmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isXmlSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The words of a list attribute ("s1 s2", "underline lineThrough").
std::vector<std::string_view> words(std::string_view text, size_t limit) {
  std::vector<std::string_view> found;
  while (found.size() < limit) {
    text = trim(text);
    if (text.empty()) break;
    size_t end = 0;
    while (end < text.size() && !isXmlSpace(text[end])) ++end;
    found.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return found;
}

// "12", "12.5": a non-negative decimal number, consumed from the front of `text`.
std::optional<double> takeDecimal(std::string_view& text) {
  constexpr size_t kMaxDigits = 18;
  size_t at = 0;
  double value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at < kMaxDigits) {
    value = value * 10 + (text[at++] - '0');
  }
  if (at == 0) return std::nullopt;
  if (at < text.size() && text[at] == '.') {
    ++at;
    double scale = 0.1;
    const size_t fractionStart = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (at - fractionStart < kMaxDigits) value += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == fractionStart) return std::nullopt;
  }
  text.remove_prefix(at);
  return value;
}

std::optional<double> wholeDecimal(std::string_view text) {
  text = trim(text);
  const auto value = takeDecimal(text);
  return value && text.empty() ? value : std::nullopt;
}

// The rates that frame and tick counts are read with, from the root's ttp attributes.
struct TimeBase {
  double frameRate = 30;  // frames a second, its multiplier applied
  double subFrameRate = 1;
  double tickRate = 1;

  static TimeBase of(pugi::xml_node tt) {
    TimeBase base;
    const auto positive = [](std::optional<double> value) { return value && *value > 0 ? value : std::nullopt; };
    const auto frameRate = positive(wholeDecimal(attribute(tt, "frameRate")));
    if (frameRate) base.frameRate = *frameRate;
    const auto multiplier = words(attribute(tt, "frameRateMultiplier"), 3);
    if (multiplier.size() == 2) {
      const auto numerator = positive(wholeDecimal(multiplier[0]));
      const auto denominator = positive(wholeDecimal(multiplier[1]));
      if (numerator && denominator) base.frameRate = base.frameRate * *numerator / *denominator;
    }
    base.subFrameRate = positive(wholeDecimal(attribute(tt, "subFrameRate"))).value_or(1);
    // Without a tick rate, ticks are sub-frames when the document names a frame rate, else seconds.
    const double defaultTicks = frameRate ? base.frameRate * base.subFrameRate : 1;
    base.tickRate = positive(wholeDecimal(attribute(tt, "tickRate"))).value_or(defaultTicks);
    return base;
  }

  // "01:02:03.5", "01:02:03:12.1" (frames and sub-frames), or an offset: "12.5s", "500ms", "2h",
  // "3m", "25f", "1000t".
  std::optional<double> seconds(std::string_view text) const {
    text = trim(text);
    const auto value = text.find(':') != std::string_view::npos ? clockTime(text) : offsetTime(text);
    if (!value || !std::isfinite(*value) || *value > kMaxSeconds) return std::nullopt;
    return value;
  }

 private:
  std::optional<double> clockTime(std::string_view text) const {
    const auto hours = takeDecimal(text);
    if (!hours || !text.starts_with(':')) return std::nullopt;
    text.remove_prefix(1);
    const auto minutes = takeDecimal(text);
    if (!minutes || !text.starts_with(':')) return std::nullopt;
    text.remove_prefix(1);
    const auto seconds = takeDecimal(text);
    if (!seconds) return std::nullopt;
    double total = *hours * 3600 + *minutes * 60 + *seconds;
    if (text.starts_with(':')) {
      // Frames, and sub-frames after a point: "12.1" is twelve frames and one sub-frame.
      text.remove_prefix(1);
      const size_t point = std::min(text.find('.'), text.size());
      std::string_view frameText = text.substr(0, point);
      const auto frames = takeDecimal(frameText);
      if (!frames || !frameText.empty()) return std::nullopt;
      total += *frames / frameRate;
      text.remove_prefix(point);
      if (text.starts_with('.')) {
        text.remove_prefix(1);
        const auto subFrames = takeDecimal(text);
        if (!subFrames) return std::nullopt;
        total += *subFrames / (frameRate * subFrameRate);
      }
    }
    return text.empty() ? std::optional(total) : std::nullopt;
  }

  std::optional<double> offsetTime(std::string_view text) const {
    const auto count = takeDecimal(text);
    if (!count) return std::nullopt;
    if (text == "h") return *count * 3600;
    if (text == "m") return *count * 60;
    if (text == "s") return *count;
    if (text == "ms") return *count / 1000;
    if (text == "f") return *count / frameRate;
    if (text == "t") return *count / tickRate;
    return std::nullopt;
  }
};

// What a style says of emphasis; what it does not say is inherited.
struct StyleEffect {
  std::optional<bool> italic, bold, underline;

  void takeAttributes(pugi::xml_node node) {
    const std::string_view style = attribute(node, "fontStyle");
    if (style == "italic" || style == "oblique") italic = true;
    if (style == "normal") italic = false;
    const std::string_view weight = attribute(node, "fontWeight");
    if (weight == "bold") bold = true;
    if (weight == "normal") bold = false;
    for (const std::string_view decoration : words(attribute(node, "textDecoration"), 8)) {
      if (decoration == "underline") underline = true;
      if (decoration == "noUnderline" || decoration == "none") underline = false;
    }
  }

  void over(const StyleEffect& base) {
    if (!italic) italic = base.italic;
    if (!bold) bold = base.bold;
    if (!underline) underline = base.underline;
  }

  Emphasis applied(Emphasis emphasis) const {
    return {italic.value_or(emphasis.italic), bold.value_or(emphasis.bold), underline.value_or(emphasis.underline)};
  }
};

// The styles of the document's head by their xml:id, each with the styles it refers to resolved.
class StyleSheet {
 public:
  explicit StyleSheet(pugi::xml_node tt) {
    const auto styling = childNamed(childNamed(tt, "head"), "styling");
    for (const auto style : styling.children()) {
      if (!is(style, "style")) continue;
      const std::string_view id = attribute(style, "id");
      if (id.empty()) continue;
      if (nodes_.size() == kMaxStyles) break;
      nodes_.emplace(std::string(id), style);
    }
    for (const auto& [id, node] : nodes_) resolve(id, 0);
  }

  // The effect of an element's own styles: those it refers to, then its inline attributes.
  StyleEffect effectOf(pugi::xml_node node) const {
    StyleEffect effect;
    effect.takeAttributes(node);
    // Of the styles it names, a later one says more than an earlier one.
    const auto references = words(attribute(node, "style"), kMaxStyleReferences);
    for (auto id = references.rbegin(); id != references.rend(); ++id) {
      const auto found = resolved_.find(std::string(*id));
      if (found != resolved_.end()) effect.over(found->second);
    }
    return effect;
  }

  static pugi::xml_node childNamed(pugi::xml_node parent, std::string_view name) {
    for (const auto child : parent.children()) {
      if (is(child, name)) return child;
    }
    return {};
  }

 private:
  // A style's own attributes over those of the styles it names, the later ones first; a chain
  // longer than kMaxStyleChain, or a loop, adds nothing more.
  StyleEffect resolve(const std::string& id, int depth) {
    if (const auto done = resolved_.find(id); done != resolved_.end()) return done->second;
    const auto node = nodes_.find(id);
    if (node == nodes_.end() || depth == kMaxStyleChain || !resolving_.insert(id).second) return {};
    StyleEffect effect;
    effect.takeAttributes(node->second);
    const auto references = words(attribute(node->second, "style"), kMaxStyleReferences);
    for (auto reference = references.rbegin(); reference != references.rend(); ++reference) {
      effect.over(resolve(std::string(*reference), depth + 1));
    }
    resolving_.erase(id);
    resolved_.emplace(id, effect);
    return effect;
  }

  std::unordered_map<std::string, pugi::xml_node> nodes_;
  std::unordered_map<std::string, StyleEffect> resolved_;
  std::unordered_set<std::string> resolving_;
};

// Where an element is shown, in seconds on the document's timeline; no end: as long as the
// document is shown.
struct Interval {
  double begin = 0;
  std::optional<double> end;
};

// A piece of a paragraph: text, or a line break, shown over its element's interval.
struct Run {
  Interval when;
  std::string text;
  Emphasis emphasis;
  bool lineBreak = false;
};

int64_t milliseconds(double seconds) { return std::llround(seconds * 1000); }

class TtmlReader {
 public:
  explicit TtmlReader(pugi::xml_node tt) : tt_(tt), timeBase_(TimeBase::of(tt)), styles_(tt) {}

  std::vector<Cue> read() {
    const auto body = StyleSheet::childNamed(tt_, "body");
    const Scope root{Interval{}, Emphasis{}, false};
    if (body) block(body, root, 1);
    return cues_.take();
  }

 private:
  struct Scope {
    Interval when;
    Emphasis emphasis;
    bool preserveSpace = false;
  };

  // An element's scope inside its parent's: times counted from the parent's begin and cut to its
  // end, styles over the inherited ones. nullopt when the element is never shown.
  std::optional<Scope> scopeOf(pugi::xml_node node, const Scope& parent) const {
    Scope scope = parent;
    const auto begin = timeBase_.seconds(attribute(node, "begin"));
    const auto end = timeBase_.seconds(attribute(node, "end"));
    const auto duration = timeBase_.seconds(attribute(node, "dur"));
    scope.when.begin = parent.when.begin + begin.value_or(0);
    std::optional<double> ownEnd;
    if (end) ownEnd = parent.when.begin + *end;
    if (duration) ownEnd = std::min(ownEnd.value_or(HUGE_VAL), scope.when.begin + *duration);
    if (ownEnd) scope.when.end = std::min(*ownEnd, parent.when.end.value_or(HUGE_VAL));
    if (scope.when.end && *scope.when.end <= scope.when.begin) return std::nullopt;
    scope.emphasis = styles_.effectOf(node).applied(parent.emphasis);
    const std::string_view space = attribute(node, "space");
    if (hasAttribute(node, "space")) scope.preserveSpace = space == "preserve";
    return scope;
  }

  // body and div: their paragraphs and the divs within them.
  void block(pugi::xml_node node, const Scope& parent, int depth) {
    const auto scope = scopeOf(node, parent);
    if (!scope || depth > kMaxDepth) return;
    for (const auto child : node.children()) {
      if (cues_.full()) return;
      if (is(child, "div")) block(child, *scope, depth + 1);
      if (is(child, "p")) paragraph(child, *scope, depth + 1);
    }
  }

  void paragraph(pugi::xml_node node, const Scope& parent, int depth) {
    const auto scope = scopeOf(node, parent);
    if (!scope || depth > kMaxDepth) return;
    runs_.clear();
    collect(node, *scope, depth);
    cutIntoCues();
  }

  // The text and line breaks of a paragraph or span, with their times and emphasis.
  void collect(pugi::xml_node node, const Scope& scope, int depth) {
    for (const auto child : node.children()) {
      if (runs_.size() == kMaxRunsPerParagraph) return;
      if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
        runs_.push_back({scope.when, cleanText(child.value(), scope.preserveSpace), scope.emphasis, false});
      } else if (is(child, "br")) {
        runs_.push_back({scope.when, {}, {}, true});
      } else if (is(child, "span") && depth < kMaxDepth) {
        if (const auto inner = scopeOf(child, scope)) collect(child, *inner, depth + 1);
      }
    }
  }

  // The text as it is shown: runs of XML white space made one space (line breaks kept where the
  // document preserves space) and control characters dropped, so that what a cue is built from
  // is hardly longer than what it shows.
  static std::string cleanText(std::string_view text, bool preserveSpace) {
    std::string clean;
    text = text.substr(0, MaxCueBytes * 2);
    while (!text.empty()) {
      const auto character = decodeUtf8(text);
      const size_t length = std::max<size_t>(character.length, 1);
      if (preserveSpace && text.front() == '\n') {
        clean += '\n';
      } else if (isXmlSpace(text.front())) {
        if (!clean.ends_with(' ')) clean += ' ';
      } else if (character.length == 0 || !isControlCharacter(character.codePoint)) {
        clean += text.substr(0, length);
      }
      text.remove_prefix(length);
    }
    return clean;
  }

  // A cue for every stretch of time over which the same runs are shown: one for a paragraph whose
  // spans carry no times of their own.
  void cutIntoCues() {
    std::vector<double> times;
    for (const Run& run : runs_) {
      if (!run.when.end) continue;
      times.push_back(run.when.begin);
      times.push_back(*run.when.end);
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    std::optional<Cue> pending;
    for (size_t i = 0; i + 1 < times.size(); ++i) {
      std::string text = textBetween(times[i], times[i + 1]);
      const int64_t start = milliseconds(times[i]), end = milliseconds(times[i + 1]);
      if (pending && pending->text == text && pending->endMs == start) {
        pending->endMs = end;
        continue;
      }
      if (pending) cues_.add(std::move(*pending));
      pending = Cue{start, end, std::move(text)};
    }
    if (pending) cues_.add(std::move(*pending));
  }

  std::string textBetween(double from, double to) const {
    CueTextBuilder builder;
    for (const Run& run : runs_) {
      if (!run.when.end || run.when.begin > from || *run.when.end < to) continue;
      if (run.lineBreak) {
        builder.lineBreak();
      } else {
        builder.append(run.text, run.emphasis);
      }
    }
    return builder.finish();
  }

  pugi::xml_node tt_;
  TimeBase timeBase_;
  StyleSheet styles_;
  std::vector<Run> runs_;
  CueCollector cues_;
};

}  // namespace

std::optional<std::vector<Cue>> readTtml(std::string_view xml) {
  if (xml.size() > MaxDocumentBytes) return std::nullopt;
  pugi::xml_document document;
  // The document type is parsed only to refuse it: entities are no part of subtitles.
  const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype;
  if (!document.load_buffer(xml.data(), xml.size(), options)) return std::nullopt;
  for (const auto node : document.children()) {
    if (node.type() == pugi::node_doctype) return std::nullopt;
  }
  const auto tt = document.document_element();
  if (!is(tt, "tt")) return std::nullopt;
  return TtmlReader(tt).read();
}

}  // namespace quillix::subtitles
