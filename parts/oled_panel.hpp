// A 128 x 64 monochrome OLED panel with an SSD1306-class controller, at I2C address 0x3C.
//
// What it decodes: every transaction starts with a control byte (bit 7 Co: only the next byte follows
// under it, then another control byte; bit 6 D/C#: display data rather than commands). Commands and
// their argument bytes may be split over transactions; the controller keeps a command waiting for its
// arguments across a stop or a repeated start, as the real one does. The command set a panel driver
// uses is understood: display on and off, contrast, normal or inverse display, entire display on, the
// three addressing modes with their column and page pointers and windows, display start line, display
// offset, segment re-map, COM scan direction, multiplex ratio, and the charge pump; timing commands
// (clock, pre-charge, VCOMH), the COM pins configuration, the scroll commands and the undocumented 0xD8
// (left over from older controllers of the family) are taken with their arguments and change nothing
// that shows. An unknown command byte is acknowledged as the controller does and counted.
//
// What a person sees: the display RAM through the segment re-map (column address 127 at the left edge
// without re-map: the glass is mounted so that the usual 0xA1 / 0xC8 set-up shows page 0 at the top and
// column 0 at the left), the COM scan direction, the start line, the offset and the multiplex ratio;
// lit pixels as bright as the contrast makes them; nothing at all while the display is off or the charge
// pump that powers the glass is off. A read returns the controller's status byte (bit 6: display off).
//
// Display RAM is not cleared by a power-on: it holds what the cells settle to, a seeded pseudo-random
// pattern (`power_on=noise`, `seed`), so a driver that forgets to clear it shows garbage, as a real
// panel does; `power_on=clear` or `lit` give an empty or a fully lit memory instead.
//
// `present=0` takes the panel off the bus: it acknowledges nothing. A not-acknowledged byte is injected
// through its port (`fault=TIME:nack`).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "parts/i2c_bus.hpp"
#include "parts/i2c_target.hpp"
#include "parts/part.hpp"
#include "parts/visual.hpp"

namespace vb {

class OledPanel : public Part, public I2cTarget, public Visual {
 public:
  static constexpr std::string_view kType = "oled-panel";
  static constexpr std::uint8_t kAddress = 0x3C;
  static constexpr int kColumns = 128;
  static constexpr int kPages = 8;
  static constexpr int kRows = kPages * 8;
  // The picture: each pixel a square this many picture pixels a side, in a frame this wide.
  static constexpr int kPictureScale = 4;
  static constexpr int kPictureBorder = 8;

  // A panel on nothing: its controller driven by calls (tests of the controller alone).
  explicit OledPanel(std::string id);
  // The panel on the bus its wires "sda" and "scl" reach.
  explicit OledPanel(const PartSetup& setup);

  // ---- on the bus ----
  std::uint8_t i2c_address() const override { return kAddress; }
  bool i2c_start(bool read) override;
  bool i2c_write(std::uint8_t byte) override;
  std::uint8_t i2c_read() override;
  void i2c_stop() override;
  // Its side of the bus; BadValue for a panel on nothing.
  I2cTargetPort& port();
  // Bytes refused by an injected fault, and starts naming the panel while it was not present.
  std::uint64_t faults_injected() const override;

  // ---- what it shows ----
  // The pixel at screen column x (0 left) and row y (0 top) is lit.
  bool lit(int x, int y) const;
  Picture picture() const override;
  std::vector<std::string> live_lines(bool colour) const override;
  std::string status() const override;
  const Visual* visual() const override { return this; }
  // `frame`: the pixels as the glass shows them, packed as the controller's memory is (8 pages of 128
  // columns, bit 0 the top row of its page); its look read off its own picture, so that a page draws
  // the very picture a screenshot shows: `scale`, `border`, `bezel`, `glass` and `on` (colours).
  void publish_state(Readings& out) const override;

  // ---- its state, for tests and reports ----
  bool present() const { return present_; }
  void set_present(bool on) { present_ = on; }
  // What display RAM holds at power-on.
  enum class PowerOn : std::uint8_t { Noise, Clear, Lit };
  void set_power_on(PowerOn p, std::uint64_t seed) {
    power_on_ = p;
    seed_ = seed;
  }
  std::uint64_t seed() const { return seed_; }
  PowerOn power_on() const { return power_on_; }
  bool display_on() const { return s_.display_on; }
  bool charge_pump() const { return s_.charge_pump; }
  std::uint8_t contrast() const { return s_.contrast; }
  bool segment_remap() const { return s_.segment_remap; }
  bool com_reversed() const { return s_.com_reversed; }
  int column() const { return s_.column; }
  int page() const { return s_.page; }
  // Display RAM: byte `column` of page `page`, bit 0 the top row of the page.
  std::uint8_t ram(int page, int column) const { return s_.ram[static_cast<std::size_t>(page) * kColumns + column]; }
  // Transactions addressed to the panel and acknowledged, since power-on.
  std::uint64_t transactions() const { return s_.transactions; }
  // Starts that named the panel, acknowledged or not (a panel not present sees them too).
  std::uint64_t addressed() const { return s_.addressed; }
  // Command bytes it does not know, since power-on.
  std::uint64_t unknown_commands() const { return s_.unknown_commands; }
  // Called with the bytes written in each transaction (control bytes included) when it ends, at a stop or
  // at the next start addressed to the panel.
  std::function<void(const std::vector<std::uint8_t>&)> on_transaction;

  void reset() override;

 private:
  void end_transaction();
  void command(std::uint8_t byte);
  void argument(std::uint8_t byte);
  void data(std::uint8_t byte);
  // The RAM row shown on screen row y, or -1 for a row the multiplex ratio leaves dark.
  int ram_row(int y) const;

  std::unique_ptr<I2cTargetPort> port_;  // null for a panel on nothing
  bool present_ = true;
  PowerOn power_on_ = PowerOn::Noise;
  std::uint64_t seed_ = 1;

  // Everything a power-on sets back, as the controller comes up.
  struct State {
    // The transaction in progress.
    bool in_transaction = false;
    bool expect_control = true;  // the next byte is a control byte
    bool single = false;         // the control byte covered only the next byte (Co = 1)
    bool data_mode = false;      // D/C# of the last control byte
    std::vector<std::uint8_t> written;

    // A command waiting for its arguments.
    std::uint8_t pending = 0;
    int arguments_left = 0;
    int argument_index = 0;

    // Controller state.
    std::array<std::uint8_t, kColumns * kPages> ram{};
    bool display_on = false;
    bool charge_pump = false;
    bool inverse = false;
    bool entire_on = false;
    bool segment_remap = false;
    bool com_reversed = false;
    std::uint8_t contrast = 0x7F;
    int start_line = 0;
    int offset = 0;
    int multiplex = 64;
    int mode = 2;  // 0 horizontal, 1 vertical, 2 page addressing
    int column = 0;
    int page = 0;
    int column_start = 0, column_end = kColumns - 1;
    int page_start = 0, page_end = kPages - 1;
    std::uint64_t transactions = 0;
    std::uint64_t addressed = 0;
    std::uint64_t unknown_commands = 0;
  };
  State s_;
};

}  // namespace vb
