/*
 * Turns the addressing of one DASH Representation into init pieces and media segments that are
 * appended to a track. appendDashSegments finds the most specific level that carries a
 * SegmentTemplate, SegmentList or SegmentBase, and hands a SegmentSink to TemplateReader,
 * readSegmentList or readWholeFile. The sink resolves each reference against the base URL, charges
 * the shared PlanBudget, and stamps each segment with the latest init index, its Period's media
 * zero and a discontinuity flag. The template and list readers check their whole segment count
 * against kMaxSegmentsPerTrack before making any segment, so an oversized manifest fails before
 * anything is allocated. expandTemplate fills the $…$ identifiers of media and initialization
 * patterns.
 */
#include "stream/dash_segments.h"

#include <cmath>
#include <limits>
#include <vector>

#include "stream/plain_numbers.h"
#include "stream/url_resolve.h"

namespace quillix::stream {
namespace {

using Outcome = std::optional<PlanError>;

// A dynamic manifest numbered by duration alone says nothing of where to start; a player starts
// near the live edge, and so does a recording.
constexpr uint64_t kLiveEdgeSegments = 5;
// The widest %0Nd padding a template may ask for; a wider one makes the pattern unusable.
constexpr size_t kMaxNumberWidth = 32;
// Segment numbers and times are carried in doubles on the way; beyond 2^53 they lose digits.
constexpr double kLargestExactDouble = 9007199254740992.0;

// The addressing elements of one kind along the levels, most specific first: a SegmentTemplate's
// attributes and children are inherited from the AdaptationSet and the Period.
class InheritedElement {
 public:
  // Slot 0 is the Representation's child, 1 the AdaptationSet's, 2 the Period's. A level without
  // the element holds a null node, and lookups on a null node find nothing, so the loops below
  // just pass over it.
  InheritedElement(const std::array<pugi::xml_node, 3>& levels, const char* name) {
    for (size_t i = 0; i < levels.size(); ++i) nodes_[i] = levels[i].child(name);
  }

  // Looked up attribute by attribute: the first level that has it wins. A Representation's
  // timescale can therefore override the Period's while media still comes from the Period.
  pugi::xml_attribute attribute(const char* name) const {
    for (const auto& node : nodes_) {
      if (const auto found = node.attribute(name)) return found;
    }
    return {};
  }

  // Same precedence for children such as SegmentTimeline or Initialization.
  pugi::xml_node child(const char* name) const {
    for (const auto& node : nodes_) {
      if (const auto found = node.child(name)) return found;
    }
    return {};
  }

 private:
  std::array<pugi::xml_node, 3> nodes_;
};

// An unsigned attribute: `fallback` when absent, nothing when present but not a number.
std::optional<uint64_t> unsignedAttribute(pugi::xml_attribute attribute, uint64_t fallback) {
  if (!attribute) return fallback;
  return parseDecimal(attribute.value());
}

// Absent means 0, which for an S element's r means a single segment. Magnitudes above INT64_MAX
// are refused, so the negation below cannot overflow.
std::optional<int64_t> signedAttribute(pugi::xml_attribute attribute) {
  if (!attribute) return 0;
  std::string_view text = attribute.value();
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  const auto magnitude = parseDecimal(text);
  if (!magnitude || *magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude);
}

// "first-last", both included.
std::optional<ByteRange> parseDashRange(std::string_view text) {
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first = parseDecimal(text.substr(0, dash));
  const auto last = parseDecimal(text.substr(dash + 1));
  // "100-199" gives offset 100 and length 100. A last byte of UINT64_MAX is refused so that last -
  // first + 1 cannot wrap.
  if (!first || !last || *last < *first || *last == std::numeric_limits<uint64_t>::max()) return std::nullopt;
  return ByteRange{*first, *last - *first + 1};
}

// Rejects NaN and infinities as well as zero and negatives.
bool isPositiveNumber(double value) { return std::isfinite(value) && value > 0; }

// Adds the pieces of one Representation to its track, within the plan's bounds.
class SegmentSink {
 public:
  // continuing_ is captured once: it is true when the track already held segments before this
  // Representation, so only the first segment this sink adds is marked as a discontinuity. Media
  // zero defaults to the Period start, which is the same as an offset of 0.
  SegmentSink(const DashRepresentation& representation, std::vector<Piece>& inits, std::vector<Segment>& segments,
              PlanBudget& budget)
      : representation_(representation),
        inits_(inits),
        segments_(segments),
        budget_(budget),
        continuing_(!segments.empty()),
        mediaZeroSeconds_(representation.periodStart) {}

  // Refuses a count beyond the bound before any segment is made.
  Outcome expect(uint64_t count) const {
    // Written as a subtraction so that a huge count cannot wrap the sum. add refuses to grow past
    // the bound, which keeps size() at or below kMaxSegmentsPerTrack.
    if (count > kMaxSegmentsPerTrack - segments_.size()) return PlanError::TooLarge;
    return std::nullopt;
  }

  // The media time that plays at the Period's start, in units of `timescale` per second.
  void offsetBy(uint64_t presentationTimeOffset, uint64_t timescale) {
    // With periodStart 10, presentationTimeOffset 90000 and timescale 90000, this gives 9: media
    // time 90000 (1 s) lands at 10, the Period's start.
    mediaZeroSeconds_ =
        representation_.periodStart - static_cast<double>(presentationTimeOffset) / static_cast<double>(timescale);
  }

  // An empty resolved URL is Malformed; a URL the budget refuses is TooLarge. Segments added
  // afterwards point at this init by index; segments added before any init keep -1.
  Outcome init(std::string_view reference, std::optional<ByteRange> range) {
    Piece piece;
    piece.url = resolveUrl(representation_.baseUrl, reference);
    piece.range = range;
    if (piece.url.empty()) return PlanError::Malformed;
    if (!budget_.takeUrl(piece.url)) return PlanError::TooLarge;
    inits_.push_back(std::move(piece));
    initIndex_ = static_cast<int>(inits_.size() - 1);
    return std::nullopt;
  }

  // Copies the init index and media zero that are current now, so init and offsetBy must come
  // before the segments they apply to.
  Outcome add(std::string_view reference, std::optional<ByteRange> range, uint64_t sequence, double seconds) {
    if (auto refused = expect(1)) return refused;
    Segment segment;
    segment.url = resolveUrl(representation_.baseUrl, reference);
    if (segment.url.empty()) return PlanError::Malformed;
    if (!budget_.takeUrl(segment.url)) return PlanError::TooLarge;
    segment.range = range;
    segment.sequence = sequence;
    segment.seconds = seconds;
    segment.initIndex = initIndex_;
    segment.discontinuity = continuing_ && !addedAny_;
    segment.mediaZeroSeconds = mediaZeroSeconds_;
    addedAny_ = true;
    segments_.push_back(std::move(segment));
    return std::nullopt;
  }

 private:
  const DashRepresentation& representation_;
  std::vector<Piece>& inits_;
  std::vector<Segment>& segments_;
  PlanBudget& budget_;
  bool continuing_;
  bool addedAny_ = false;
  int initIndex_ = -1;
  double mediaZeroSeconds_;
};

Outcome readInitializationElement(pugi::xml_node initialization, SegmentSink& sink) {
  std::optional<ByteRange> range;
  if (const auto rangeText = initialization.attribute("range")) {
    range = parseDashRange(rangeText.value());
    if (!range) return PlanError::Malformed;
  }
  // An absent sourceURL passes an empty reference to resolveUrl.
  return sink.init(initialization.attribute("sourceURL").value(), range);
}

// A run of equal segments of a SegmentTimeline.
struct TimelineRun {
  // Start tick of the run's first segment; each following segment starts `duration` ticks later.
  uint64_t time = 0;
  uint64_t duration = 0;
  uint64_t count = 0;
};

// read() must run first: it sets timescale_, startNumber_, presentationOffset_ and media_, which
// the other methods use.
class TemplateReader {
 public:
  TemplateReader(const DashRepresentation& representation, SegmentSink& sink)
      : representation_(representation), element_(representation.levels, "SegmentTemplate"), sink_(sink) {}

  Outcome read() {
    const auto timescale = unsignedAttribute(element_.attribute("timescale"), 1);
    const auto startNumber = unsignedAttribute(element_.attribute("startNumber"), 1);
    const auto offset = unsignedAttribute(element_.attribute("presentationTimeOffset"), 0);
    // Timescale 0 is refused because every duration is divided by it.
    if (!timescale || *timescale == 0 || !startNumber || !offset) return PlanError::Malformed;
    timescale_ = *timescale;
    startNumber_ = *startNumber;
    presentationOffset_ = *offset;
    sink_.offsetBy(presentationOffset_, timescale_);
    media_ = element_.attribute("media").value();
    if (media_.empty()) return PlanError::Malformed;
    // With $Time in the pattern, a segment's sequence is its start time rather than its number.
    // This also matches a padded form such as $Time%05d$.
    sequenceIsTime_ = media_.find("$Time") != std::string_view::npos;
    // The init is read before any segment so that the segments carry its index.
    if (auto failed = readInit()) return failed;
    // When a template has both a SegmentTimeline and a duration, the timeline decides.
    if (const auto timeline = element_.child("SegmentTimeline")) return readTimeline(timeline);
    return readByDuration();
  }

 private:
  Outcome readInit() {
    // An init pattern has no segment, so $Number$ and $Time$ expand to 0 there.
    const TemplateValues values{representation_.id, representation_.bandwidth, 0, 0};
    // An initialization attribute takes precedence over an Initialization child. With neither,
    // segments keep init index -1.
    if (const auto pattern = element_.attribute("initialization")) {
      const auto reference = expandTemplate(pattern.value(), values);
      return reference ? sink_.init(*reference, std::nullopt) : PlanError::Malformed;
    }
    if (const auto initialization = element_.child("Initialization"))
      return readInitializationElement(initialization, sink_);
    return std::nullopt;
  }

  Outcome emit(uint64_t index, uint64_t time, uint64_t duration) {
    uint64_t number = 0;
    if (__builtin_add_overflow(startNumber_, index, &number)) return PlanError::Malformed;
    const auto reference = expandTemplate(media_, {representation_.id, representation_.bandwidth, number, time});
    if (!reference) return PlanError::Malformed;
    // For example, a duration of 180000 at timescale 90000 gives 2 seconds.
    const double seconds = static_cast<double>(duration) / static_cast<double>(timescale_);
    return sink_.add(*reference, std::nullopt, sequenceIsTime_ ? time : number, seconds);
  }

  // The time where a run with a negative repeat count stops: the next S's start, else the end of
  // the Period, else (in a live Period) the present.
  std::optional<uint64_t> openRunEnd(pugi::xml_node next) const {
    // A t that does not parse yields nothing, which the caller treats as Malformed.
    if (next && next.attribute("t")) return parseDecimal(next.attribute("t").value());
    double seconds = representation_.periodSeconds;
    if (seconds <= 0 && representation_.availableSeconds) seconds = *representation_.availableSeconds;
    // Timeline times are media times that start at the presentation offset. For example, a 60 s
    // Period at timescale 1000 with offset 5000 ends at tick 65000.
    const double ticks = seconds * static_cast<double>(timescale_) + static_cast<double>(presentationOffset_);
    // When neither the Period length nor the available time is known, seconds stays at or below 0
    // and there is no end.
    if (!isPositiveNumber(seconds) || ticks >= kLargestExactDouble) return std::nullopt;
    return static_cast<uint64_t>(ticks);
  }

  // Counts every run before making a segment, so that r="1000000000" is refused at once.
  Outcome readTimeline(pugi::xml_node timeline) {
    std::vector<TimelineRun> runs;
    uint64_t total = 0;
    uint64_t time = 0;
    for (auto s = timeline.child("S"); s; s = s.next_sibling("S")) {
      TimelineRun run;
      // An S without t starts where the previous run ended. For t=0 d=2000 r=2 the count is 3, and
      // the next S starts at 6000.
      const auto start = unsignedAttribute(s.attribute("t"), time);
      const auto duration = unsignedAttribute(s.attribute("d"), 0);
      const auto repeat = signedAttribute(s.attribute("r"));
      if (!start || !duration || *duration == 0 || !repeat) return PlanError::Malformed;
      run.time = *start;
      run.duration = *duration;
      if (*repeat >= 0) {
        run.count = static_cast<uint64_t>(*repeat) + 1;
      } else {
        const auto end = openRunEnd(s.next_sibling("S"));
        if (!end) return PlanError::Malformed;
        // Rounds up. From tick 5000 to an end of 65000 with d=2000, this gives 30 segments; an end
        // at or before the start gives none.
        run.count = *end > run.time ? (*end - run.time + run.duration - 1) / run.duration : 0;
      }
      // Checked before the sum, so total never exceeds kMaxSegmentsPerTrack.
      if (run.count > kMaxSegmentsPerTrack - total) return PlanError::TooLarge;
      total += run.count;
      // `time` becomes this run's end, which is the default start of the next S. Because this
      // product is checked here, run.time + i * run.duration in the emit loop cannot overflow.
      if (__builtin_mul_overflow(run.duration, run.count, &time) || __builtin_add_overflow(time, run.time, &time)) {
        return PlanError::Malformed;
      }
      runs.push_back(run);
    }
    // This check also counts the segments that earlier Periods already put into the track.
    if (auto refused = sink_.expect(total)) return refused;
    // index runs through all runs without resetting, so $Number$ counts up from startNumber across
    // the whole timeline.
    uint64_t index = 0;
    for (const auto& run : runs) {
      for (uint64_t i = 0; i < run.count; ++i, ++index) {
        if (auto failed = emit(index, run.time + i * run.duration, run.duration)) return failed;
      }
    }
    return std::nullopt;
  }

  Outcome readByDuration() {
    const auto duration = unsignedAttribute(element_.attribute("duration"), 0);
    if (!duration || *duration == 0) return PlanError::Malformed;
    const double segmentSeconds = static_cast<double>(*duration) / static_cast<double>(timescale_);
    double first = 0;
    double end = 0;
    // Dynamic case: only fully available segments count, capped at the Period's segment count. The
    // window is timeShiftBufferDepth, else the live edge. With 100 s available and 4 s segments,
    // end is 25 and first is 20, so segments 20 to 24 are made.
    if (representation_.availableSeconds) {
      end = std::floor(*representation_.availableSeconds / segmentSeconds);
      if (representation_.periodSeconds > 0)
        end = std::min(end, std::ceil(representation_.periodSeconds / segmentSeconds));
      const double window = representation_.timeShiftSeconds
                                ? std::ceil(*representation_.timeShiftSeconds / segmentSeconds)
                                : static_cast<double>(kLiveEdgeSegments);
      first = std::max(0.0, end - std::min(window, static_cast<double>(kMaxSegmentsPerTrack)));
    } else {
      if (!isPositiveNumber(representation_.periodSeconds)) return PlanError::Malformed;
      // Static case: the small tolerance keeps a quotient that rounding puts a hair above a whole
      // number from gaining an extra segment.
      end = std::ceil(representation_.periodSeconds / segmentSeconds - 1e-9);
    }
    // end must fit exactly in a double before it is cast to an integer.
    if (!std::isfinite(end) || end < 0 || end >= kLargestExactDouble) return PlanError::Malformed;
    if (end - first > static_cast<double>(kMaxSegmentsPerTrack)) return PlanError::TooLarge;
    if (auto refused = sink_.expect(static_cast<uint64_t>(end - first))) return refused;
    for (auto index = static_cast<uint64_t>(first); index < static_cast<uint64_t>(end); ++index) {
      uint64_t time = 0;
      // A segment's time is index × duration in ticks, counted from 0.
      if (__builtin_mul_overflow(index, *duration, &time)) return PlanError::Malformed;
      if (auto failed = emit(index, time, *duration)) return failed;
    }
    return std::nullopt;
  }

  const DashRepresentation& representation_;
  InheritedElement element_;
  SegmentSink& sink_;
  uint64_t timescale_ = 1;
  uint64_t startNumber_ = 1;
  uint64_t presentationOffset_ = 0;
  std::string_view media_;
  bool sequenceIsTime_ = false;
};

// The SegmentURL elements are counted first, so an over-long list is refused before its init or
// any segment is made. Every segment gets the same duration, and sequences count up from
// startNumber.
Outcome readSegmentList(pugi::xml_node list, SegmentSink& sink) {
  const auto timescale = unsignedAttribute(list.attribute("timescale"), 1);
  const auto duration = unsignedAttribute(list.attribute("duration"), 0);
  const auto startNumber = unsignedAttribute(list.attribute("startNumber"), 1);
  const auto offset = unsignedAttribute(list.attribute("presentationTimeOffset"), 0);
  if (!timescale || *timescale == 0 || !duration || !startNumber || !offset) return PlanError::Malformed;
  sink.offsetBy(*offset, *timescale);
  uint64_t count = 0;
  for (auto url = list.child("SegmentURL"); url; url = url.next_sibling("SegmentURL")) {
    if (++count > kMaxSegmentsPerTrack) return PlanError::TooLarge;
  }
  if (auto refused = sink.expect(count)) return refused;
  if (auto initialization = list.child("Initialization")) {
    if (auto failed = readInitializationElement(initialization, sink)) return failed;
  }
  const double seconds = static_cast<double>(*duration) / static_cast<double>(*timescale);
  uint64_t sequence = *startNumber;
  for (auto url = list.child("SegmentURL"); url; url = url.next_sibling("SegmentURL"), ++sequence) {
    std::optional<ByteRange> range;
    if (const auto rangeText = url.attribute("mediaRange")) {
      range = parseDashRange(rangeText.value());
      if (!range) return PlanError::Malformed;
    }
    if (auto failed = sink.add(url.attribute("media").value(), range, sequence, seconds)) return failed;
  }
  return std::nullopt;
}

// A SegmentTemplate is kept in the levels it is inherited along; a SegmentList or SegmentBase
// applies where it stands. The most specific level that has one decides.
enum class Addressing : uint8_t { Template, List, WholeFile };

// Walks Representation, AdaptationSet, Period. At each level a template is checked before a list
// and a list before a base. `element` is set only for a list or base, because the template reader
// finds its own element. With no addressing element anywhere, element ends null.
Addressing addressing(const DashRepresentation& representation, pugi::xml_node& element) {
  for (const auto& level : representation.levels) {
    if (level.child("SegmentTemplate")) return Addressing::Template;
    if ((element = level.child("SegmentList"))) return Addressing::List;
    if ((element = level.child("SegmentBase"))) return Addressing::WholeFile;
  }
  return Addressing::WholeFile;
}

// One file for the whole Period; a SegmentBase may say which of its media times the Period starts at.
Outcome readWholeFile(pugi::xml_node base, double periodSeconds, SegmentSink& sink) {
  // On a null base both attributes are absent, which gives timescale 1 and offset 0.
  const auto timescale = unsignedAttribute(base.attribute("timescale"), 1);
  const auto offset = unsignedAttribute(base.attribute("presentationTimeOffset"), 0);
  if (!timescale || *timescale == 0 || !offset) return PlanError::Malformed;
  sink.offsetBy(*offset, *timescale);
  // The empty reference makes the segment the base URL itself, lasting the whole Period.
  return sink.add("", std::nullopt, 0, periodSeconds);
}

// Pads but never truncates: 42 at width 5 gives "00042", and 123456 at width 3 stays "123456".
void appendNumber(std::string& out, uint64_t value, size_t width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out += digits;
}

}  // namespace

// Literal text is copied as is and "$$" becomes "$". For example, "seg-$Number%05d$.m4s" with
// number 7 gives "seg-00007.m4s". An unclosed "$", an unknown name, or a format other than 0…d
// gives nothing; "%5d" is refused.
std::optional<std::string> expandTemplate(std::string_view pattern, const TemplateValues& values) {
  std::string out;
  while (!pattern.empty()) {
    const size_t open = pattern.find('$');
    // When no '$' remains, open is npos and the whole rest is copied.
    out.append(pattern.substr(0, open));
    if (open == std::string_view::npos) break;
    const size_t close = pattern.find('$', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view token = pattern.substr(open + 1, close - open - 1);
    // Dropping the prefix only moves the view, so `token` still points at valid text.
    pattern.remove_prefix(close + 1);
    if (token.empty()) {
      out += '$';
      continue;
    }
    // $RepresentationID$ takes no width; the id is inserted as it is.
    if (token == "RepresentationID") {
      out += values.id;
      continue;
    }
    const size_t percent = token.find('%');
    const std::string_view name = token.substr(0, percent);
    size_t width = 1;
    if (percent != std::string_view::npos) {
      std::string_view format = token.substr(percent + 1);
      if (!format.starts_with('0') || !format.ends_with('d')) return std::nullopt;
      const auto parsed = parseDecimal(format.substr(1, format.size() - 2));
      if (!parsed || *parsed > kMaxNumberWidth) return std::nullopt;
      width = *parsed;
    }
    if (name == "Number") {
      appendNumber(out, values.number, width);
    } else if (name == "Time") {
      appendNumber(out, values.time, width);
    } else if (name == "Bandwidth") {
      appendNumber(out, values.bandwidth, width);
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<PlanError> appendDashSegments(const DashRepresentation& representation, std::vector<Piece>& inits,
                                            std::vector<Segment>& segments, PlanBudget& budget) {
  SegmentSink sink(representation, inits, segments, budget);
  pugi::xml_node element;
  switch (addressing(representation, element)) {
    case Addressing::Template:
      return TemplateReader(representation, sink).read();
    case Addressing::List:
      return readSegmentList(element, sink);
    case Addressing::WholeFile:
      break;
  }
  // Reached both for a SegmentBase and when there is no addressing element at all; in the latter
  // case element is null.
  return readWholeFile(element, representation.periodSeconds, sink);
}

}  // namespace quillix::stream
