#pragma once

#include <cstddef>
#include <cstdint>

// The layout of an FLV file, for what writes one and what reads one.
namespace quillix::rtmp {

// The file header: "FLV", version 1, the type flags, then the header's own size (a 32-bit
// number at FlvHeaderSizeOffset, 9 in the files written here). The first previous-tag size (0)
// follows it; FlvFileHeaderSize counts both.
inline constexpr size_t FlvHeaderSize = 9;
inline constexpr size_t FlvFileHeaderSize = 13;
inline constexpr long FlvTypeFlagsOffset = 4;
inline constexpr size_t FlvHeaderSizeOffset = 5;
inline constexpr uint8_t FlvAudioPresent = 0x04;
inline constexpr uint8_t FlvVideoPresent = 0x01;

// A tag: type, data size (24 bits), timestamp (its low 24 bits, then its high 8 in an extension
// byte), stream id (24 bits), then the data and the tag's size (header and data) in 32 bits.
inline constexpr size_t FlvTagHeaderSize = 11;
inline constexpr size_t FlvPreviousTagSizeBytes = 4;

inline constexpr uint8_t FlvAudioTag = 8;
inline constexpr uint8_t FlvVideoTag = 9;
inline constexpr uint8_t FlvScriptTag = 18;

// The video codec: the low four bits of a video tag's first data byte.
inline constexpr uint8_t FlvVideoCodecMask = 0x0F;
inline constexpr uint8_t FlvSorensonH263 = 2;
inline constexpr uint8_t FlvOn2Vp6 = 4;
inline constexpr uint8_t FlvOn2Vp6Alpha = 5;

}  // namespace quillix::rtmp
