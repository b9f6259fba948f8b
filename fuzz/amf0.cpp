// Decodes arbitrary bytes as AMF0 in every way the client does: as a message body, as one named
// and unnamed value, as an array, and searches the result as the metadata code does.
#include "rtmp/amf0.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillix::rtmp;
  const std::span<const uint8_t> bytes(data, size);
  for (const bool withNames : {false, true}) {
    AmfObject sequence;
    if (sequence.decode(bytes, withNames) >= 0) {
      AmfProperty found;
      findFirstMatchingProperty(sequence, "duration", found);
      (void)sequence.at(3).object.byName("code");
    }
    AmfProperty value;
    value.decode(bytes, withNames);
    AmfObject array;
    array.decodeArray(bytes, size > 0 ? data[0] : 0, withNames);
  }
  return 0;
}
