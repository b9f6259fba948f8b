#pragma once

#include <cstdint>

namespace quillix::ui {

// Text-drawing flags.
namespace TextFormat {
inline constexpr uint32_t Left = 0x0;
inline constexpr uint32_t Center = 0x1;
inline constexpr uint32_t Right = 0x2;
inline constexpr uint32_t VCenter = 0x4;
inline constexpr uint32_t Bottom = 0x8;
inline constexpr uint32_t WordBreak = 0x10;
inline constexpr uint32_t SingleLine = 0x20;
inline constexpr uint32_t NoClip = 0x100;
inline constexpr uint32_t NoPrefix = 0x800;
inline constexpr uint32_t EndEllipsis = 0x8000;
}  // namespace TextFormat

// 3-D edges: an outer and an inner line, each raised or sunken.
namespace Edge {
inline constexpr int32_t None = 0;
inline constexpr int32_t RaisedOuter = 0x1;
inline constexpr int32_t SunkenOuter = 0x2;
inline constexpr int32_t RaisedInner = 0x4;
inline constexpr int32_t SunkenInner = 0x8;
inline constexpr int32_t Raised = RaisedOuter | RaisedInner;
inline constexpr int32_t Sunken = SunkenOuter | SunkenInner;
inline constexpr int32_t Etched = SunkenOuter | RaisedInner;
}  // namespace Edge

// State flags of a drawn check box.
namespace CheckFrame {
inline constexpr uint32_t Inactive = 0x100;
inline constexpr uint32_t Pushed = 0x200;
inline constexpr uint32_t Checked = 0x400;
inline constexpr uint32_t Flat = 0x4000;
}  // namespace CheckFrame

}  // namespace quillix::ui
