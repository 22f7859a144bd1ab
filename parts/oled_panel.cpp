#include "parts/oled_panel.hpp"

#include <algorithm>
#include <cmath>

namespace vb {

namespace {

const PartRegistration<OledPanel> registration{{
    .name = OledPanel::kType,
    .summary = "a 128x64 OLED panel with an SSD1306-class controller at I2C address 0x3C",
    .pins = {"sda", "scl"},
    .make = [](const PartSetup& s) { return std::make_unique<OledPanel>(s); },
    .params =
        {
            {"present", "", "1", "0 takes the panel off the bus: it acknowledges nothing",
             [](OledPanel& p, const Value& v) { p.set_present(v.flag()); }},
            {"fault", "time", "", kNackFaultMeaning,
             [](OledPanel& p, const Value& v) { set_nack_fault(p.port(), v); }},
            {"power_on", "", "noise", "display memory at power-on: noise (seeded leftover content), clear or lit",
             [](OledPanel& p, const Value& v) {
               p.set_power_on(static_cast<OledPanel::PowerOn>(v.choice({"noise", "clear", "lit"})), p.seed());
             }},
            {"seed", "", "1", "seed of the leftover content at power-on",
             [](OledPanel& p, const Value& v) { p.set_power_on(p.power_on(), v.whole(0, UINT64_MAX)); }},
        },
    .controls =
        {
            {"fault", "nack", "the next byte for the panel is not acknowledged",
             [](OledPanel& p, const Value& v) { nack_now(p.port(), v); }},
        },
}};

// Argument bytes that follow a command byte; 0 for a command that takes none.
int arguments_of(std::uint8_t cmd) {
  switch (cmd) {
    case 0x81:  // contrast
    case 0x20:  // memory addressing mode
    case 0xA8:  // multiplex ratio
    case 0xD3:  // display offset
    case 0xD5:  // display clock
    case 0xD8:  // undocumented on this controller (area colour and low power on its elders)
    case 0xD9:  // pre-charge period
    case 0xDA:  // COM pins configuration
    case 0xDB:  // VCOMH deselect level
    case 0x8D:  // charge pump
      return 1;
    case 0x21:  // column window
    case 0x22:  // page window
    case 0xA3:  // vertical scroll area
      return 2;
    case 0x29:  // vertical and horizontal scroll
    case 0x2A:
      return 5;
    case 0x26:  // horizontal scroll
    case 0x27:
      return 6;
    default:
      return 0;
  }
}

// How a lit pixel looks: the pale blue-white of a common panel, dimmer at low contrast (an OLED never goes
// fully dark on contrast alone).
std::uint32_t lit_colour(std::uint8_t contrast) {
  const double level = 0.35 + 0.65 * contrast / 255.0;
  auto channel = [level](int full) { return static_cast<std::uint32_t>(std::lround(full * level)); };
  return channel(0xD8) << 16 | channel(0xEC) << 8 | channel(0xFF);
}

constexpr std::uint32_t kGlass = 0x060708;  // an unlit pixel, and the gaps between pixels
constexpr std::uint32_t kBezel = 0x202226;  // the frame around the glass
constexpr int kScale = OledPanel::kPictureScale;
constexpr int kBorder = OledPanel::kPictureBorder;

// UTF-8 of the braille cell with dots `bits` (U+2800 + bits).
void append_braille(std::string& out, unsigned bits) {
  out += static_cast<char>(0xE2);
  out += static_cast<char>(0xA0 | (bits >> 6));
  out += static_cast<char>(0x80 | (bits & 0x3F));
}

}  // namespace

OledPanel::OledPanel(std::string id) : Part(kType, std::move(id)) {}

OledPanel::OledPanel(const PartSetup& setup)
    : Part(kType, setup.id), port_(std::make_unique<I2cTargetPort>(setup, *this)) {}

I2cTargetPort& OledPanel::port() {
  if (!port_) throw BadValue{"a panel on the bus"};
  return *port_;
}

std::uint64_t OledPanel::faults_injected() const {
  return (port_ ? port_->refused() : 0) + (s_.addressed - s_.transactions);
}

void OledPanel::reset() {
  s_ = {};
  if (power_on_ == PowerOn::Lit) s_.ram.fill(0xFF);
  if (power_on_ == PowerOn::Noise) {
    // splitmix64: the same seed gives the same leftover content on every machine.
    std::uint64_t x = seed_;
    for (auto& b : s_.ram) {
      std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      b = static_cast<std::uint8_t>(z ^ (z >> 31));
    }
  }
  if (port_) port_->reset();
}

bool OledPanel::i2c_start(bool read) {
  end_transaction();
  ++s_.addressed;
  if (!present_) return false;
  (void)read;
  s_.in_transaction = true;
  s_.expect_control = true;
  s_.single = false;
  ++s_.transactions;
  return true;
}

void OledPanel::i2c_stop() { end_transaction(); }

void OledPanel::end_transaction() {
  if (!s_.in_transaction) return;
  s_.in_transaction = false;
  if (on_transaction) on_transaction(s_.written);
  s_.written.clear();
}

std::uint8_t OledPanel::i2c_read() { return s_.display_on ? 0x00 : 0x40; }

bool OledPanel::i2c_write(std::uint8_t byte) {
  if (!present_) return false;
  if (on_transaction) s_.written.push_back(byte);
  if (s_.expect_control) {
    s_.single = (byte & 0x80) != 0;
    s_.data_mode = (byte & 0x40) != 0;
    s_.expect_control = false;
    return true;
  }
  if (s_.single) s_.expect_control = true;
  if (s_.data_mode) {
    data(byte);
  } else if (s_.arguments_left > 0) {
    argument(byte);
  } else {
    command(byte);
  }
  return true;
}

void OledPanel::command(std::uint8_t cmd) {
  s_.arguments_left = arguments_of(cmd);
  if (s_.arguments_left > 0) {
    s_.pending = cmd;
    s_.argument_index = 0;
    return;
  }
  if (cmd <= 0x0F) {
    s_.column = (s_.column & 0xF0) | cmd;
  } else if (cmd <= 0x1F) {
    s_.column = ((cmd & 0x07) << 4) | (s_.column & 0x0F);
  } else if (cmd >= 0x40 && cmd <= 0x7F) {
    s_.start_line = cmd & 0x3F;
  } else if (cmd >= 0xB0 && cmd <= 0xB7) {
    s_.page = cmd & 0x07;
  } else {
    switch (cmd) {
      case 0xAE: s_.display_on = false; break;
      case 0xAF: s_.display_on = true; break;
      case 0xA0: s_.segment_remap = false; break;
      case 0xA1: s_.segment_remap = true; break;
      case 0xA4: s_.entire_on = false; break;
      case 0xA5: s_.entire_on = true; break;
      case 0xA6: s_.inverse = false; break;
      case 0xA7: s_.inverse = true; break;
      case 0xC0: s_.com_reversed = false; break;
      case 0xC8: s_.com_reversed = true; break;
      case 0x2E:  // scrolling off, on: the picture is drawn as it stands in RAM
      case 0x2F:
      case 0xE3:  // no operation
        break;
      default:
        ++s_.unknown_commands;
        break;
    }
  }
}

void OledPanel::argument(std::uint8_t byte) {
  const int i = s_.argument_index++;
  --s_.arguments_left;
  switch (s_.pending) {
    case 0x81: s_.contrast = byte; break;
    case 0x20:
      if ((byte & 0x03) != 0x03) s_.mode = byte & 0x03;  // 3 is invalid and leaves the mode as it was
      break;
    case 0xA8:
      if ((byte & 0x3F) >= 15) s_.multiplex = (byte & 0x3F) + 1;  // ratios below 16 are invalid
      break;
    case 0xD3: s_.offset = byte & 0x3F; break;
    case 0x8D: s_.charge_pump = (byte & 0x04) != 0; break;
    case 0x21:
      if (i == 0) {
        s_.column_start = byte & 0x7F;
        s_.column = s_.column_start;
      } else {
        s_.column_end = byte & 0x7F;
      }
      break;
    case 0x22:
      if (i == 0) {
        s_.page_start = byte & 0x07;
        s_.page = s_.page_start;
      } else {
        s_.page_end = byte & 0x07;
      }
      break;
    default:  // timing, COM pins, scrolling, 0xD8: nothing that shows
      break;
  }
}

void OledPanel::data(std::uint8_t byte) {
  s_.ram[static_cast<std::size_t>(s_.page) * kColumns + s_.column] = byte;
  switch (s_.mode) {
    case 2:  // page addressing: along the page, back to its first column at the end
      s_.column = s_.column >= kColumns - 1 ? 0 : s_.column + 1;
      break;
    case 0:  // horizontal: along the column window, then the next page of the page window
      if (s_.column >= s_.column_end) {
        s_.column = s_.column_start;
        s_.page = s_.page >= s_.page_end ? s_.page_start : s_.page + 1;
      } else {
        ++s_.column;
      }
      break;
    default:  // vertical: down the page window, then the next column of the column window
      if (s_.page >= s_.page_end) {
        s_.page = s_.page_start;
        s_.column = s_.column >= s_.column_end ? s_.column_start : s_.column + 1;
      } else {
        ++s_.page;
      }
      break;
  }
}

int OledPanel::ram_row(int y) const {
  // Screen row y is wired to COM(63 - y). The scan direction decides which line of the picture a COM
  // shows; lines past the multiplex ratio are not driven.
  const int com = kRows - 1 - y;
  const int line = s_.com_reversed ? kRows - 1 - com : com;
  if (line >= s_.multiplex) return -1;
  return (line + s_.offset + s_.start_line) % kRows;
}

bool OledPanel::lit(int x, int y) const {
  if (!s_.display_on || !s_.charge_pump) return false;
  const int row = ram_row(y);
  if (row < 0) return false;
  if (s_.entire_on) return true;
  const int col = s_.segment_remap ? x : kColumns - 1 - x;
  const bool set = (ram(row / 8, col) >> (row % 8) & 1) != 0;
  return set != s_.inverse;
}

Picture OledPanel::picture() const {
  Picture pic(kColumns * kScale + 2 * kBorder, kRows * kScale + 2 * kBorder, kBezel);
  const std::uint32_t on = lit_colour(s_.contrast);
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x) {
      const bool l = lit(x, y);
      for (int dy = 0; dy < kScale; ++dy) {
        for (int dx = 0; dx < kScale; ++dx) {
          // Each pixel a square with a thin dark gap to its neighbours, as on the glass.
          const bool gap = dx == kScale - 1 || dy == kScale - 1;
          pic.at(kBorder + x * kScale + dx, kBorder + y * kScale + dy) = l && !gap ? on : kGlass;
        }
      }
    }
  }
  return pic;
}

std::vector<std::string> OledPanel::live_lines(bool colour) const {
  // Braille cells of 2 x 4 pixels: the whole panel in 64 columns and 16 lines, in a frame.
  static constexpr int kDot[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};
  std::vector<std::string> lines;
  std::string edge;
  for (int i = 0; i < kColumns / 2; ++i) edge += "\u2500";
  lines.push_back("\u250c" + edge + "\u2510");
  for (int cy = 0; cy < kRows / 4; ++cy) {
    std::string line = "\u2502";
    if (colour) line += "\x1b[96m";
    for (int cx = 0; cx < kColumns / 2; ++cx) {
      unsigned bits = 0;
      for (int dy = 0; dy < 4; ++dy) {
        for (int dx = 0; dx < 2; ++dx) {
          if (lit(cx * 2 + dx, cy * 4 + dy)) bits |= kDot[dy][dx];
        }
      }
      append_braille(line, bits);
    }
    if (colour) line += "\x1b[0m";
    lines.push_back(line + "\u2502");
  }
  lines.push_back("\u2514" + edge + "\u2518");
  return lines;
}

std::string OledPanel::status() const {
  if (!present_) return "not present";
  if (!s_.display_on) return "display off";
  if (!s_.charge_pump) return "display on, charge pump off (dark)";
  return "display on, contrast " + std::to_string(s_.contrast);
}


void OledPanel::publish_state(Readings& out) const {
  std::string frame(static_cast<std::size_t>(kColumns * kPages), '\0');
  int lit_x = -1, lit_y = -1;
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kColumns; ++x) {
      if (!lit(x, y)) continue;
      frame[static_cast<std::size_t>(y / 8) * kColumns + static_cast<std::size_t>(x)] |=
          static_cast<char>(1u << (y % 8));
      if (lit_x < 0) lit_x = x, lit_y = y;
    }
  }
  out.add("frame", Bytes{std::move(frame)});
  const Picture shown = picture();
  constexpr int scale = kPictureScale, border = kPictureBorder;
  out.add("scale", scale);
  out.add("border", border);
  out.add("bezel", colour_text(shown.at(0, 0)));
  out.add("glass", colour_text(shown.at(border + scale - 1, border)));
  out.add("on", lit_x < 0 ? colour_text(0xFFFFFF) : colour_text(shown.at(border + lit_x * scale, border + lit_y * scale)));
}

}  // namespace vb
