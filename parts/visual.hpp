// A part a person looks at (a panel, a chain of LEDs): what it shows as a picture, for `--screenshot`
// and the `take-screenshot` scenario step, and as a few lines of terminal text for the live view of an
// interactive run. The runner finds visual parts among a program's parts and needs no code per type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vb {

// An RGB picture, rows top to bottom, one 0xRRGGBB word per pixel.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // width * height

  Picture() = default;
  Picture(int w, int h, std::uint32_t fill = 0) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
  std::uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// A colour as a page writes it, "#RRGGBB".
inline std::string colour_text(std::uint32_t rgb) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "#";
  for (int shift = 20; shift >= 0; shift -= 4) out += kHex[(rgb >> shift) & 0xF];
  return out;
}

class Visual {
 public:
  virtual ~Visual() = default;
  // What a person sees now, as large as it is useful to look at (a 128x64 panel may scale itself up).
  virtual Picture picture() const = 0;
  // The same for a terminal: lines of text, with colour escapes only when `colour` is true.
  virtual std::vector<std::string> live_lines(bool colour) const = 0;
};

}  // namespace vb
