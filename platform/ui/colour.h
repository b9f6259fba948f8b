#pragma once

#include <cstdint>

namespace quillix::ui {

// A colour as the drawing code stores it: 0x00BBGGRR, red in the lowest byte.
using Colour = uint32_t;

constexpr Colour rgb(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<Colour>(red) | (static_cast<Colour>(green) << 8) | (static_cast<Colour>(blue) << 16);
}
constexpr uint8_t redOf(Colour colour) { return static_cast<uint8_t>(colour & 0xFF); }
constexpr uint8_t greenOf(Colour colour) { return static_cast<uint8_t>((colour >> 8) & 0xFF); }
constexpr uint8_t blueOf(Colour colour) { return static_cast<uint8_t>((colour >> 16) & 0xFF); }

// Stands for "draw nothing" wherever a colour may be left out.
inline constexpr Colour NoColour = 0xFFFFFFFF;

// The transparent surround of every face bitmap.
inline constexpr Colour FaceKeyColour = rgb(255, 0, 255);

}  // namespace quillix::ui
