/*
 * Registers a builder on the board's bus for each peripheral window, to run at the first access in
 * that window's range. A builder adds the window to the board, has the matching declare function
 * bind registers to the live model, then maps it. SYSTEM, ELC, port and PFS windows are registered
 * on every board, the rest only where the model exists. That test runs during this call, so the
 * models must be on the board beforehand.
 */
#include "board/register_windows.hpp"

#include <string>

#include "board/adc.hpp"
#include "board/board.hpp"
#include "board/dac.hpp"
#include "board/gpt.hpp"
#include "board/sci.hpp"

namespace vb {

void map_register_windows(Board& board) {
  // A model the board's description leaves out has no window: its addresses stay unimplemented.
  const auto has = [&board](const char* name) { return board.model<Device>(name) != nullptr; };
  // Each window is made at the first access in its range: a run that reaches no register pays nothing.
  const auto window = [&board](const std::string& name, Address base, Address size, auto declare) {
    // The builder runs long after this lambda has returned, so it holds the name, base and
    // declaration by value.
    board.bus.map_on_first_use(base, size, [&board, name, base, declare] {
      RegisterWindow& w = board.add<RegisterWindow>(name);
      // Declaring comes before mapping because `map` hands the bus just the registers declared so
      // far.
      declare(w);
      w.map(board.bus, base);
    });
  };
  window("SYSTEM", kSystemBase, 0x1000,
         [&board](RegisterWindow& w) { declare_clock_registers(w, board.clocks, [&board] { board.clocks_changed(); }); });
  if (has("icu")) {
    window("ICU", kIcuBase, 0x500,
           [&board](RegisterWindow& w) { declare_icu_registers(w, board.icu(), board.irqs); });
  }
  if (has("dtc")) window("DTC", kDtcBase, 0x10, [&board](RegisterWindow& w) { declare_dtc_registers(w, board.dtc()); });
  window("ELC", kElcBase, 0x60, [&board](RegisterWindow& w) { declare_elc_registers(w, board.events); });
  if (has("rtc")) {
    window("RTC", kRtcBase, 0x30,
           [&board](RegisterWindow& w) { declare_rtc_registers(w, board.events, board.rtc()); });
  }
  if (has("dac")) {
    window("DAC12", kDacBase, 0x10,
           [&board](RegisterWindow& w) { declare_dac_registers(w, board.dac()); });
  }
  for (int port = 0; port < kPorts; ++port) {
    static constexpr char kDigits[] = "0123456789AB";
    // Port 11 becomes "PORTB" at 0x4008'0000 + 0x20 * 11 = 0x4008'0160.
    window(std::string("PORT") + kDigits[port], port_base(port), 0x20,
           [&board, port](RegisterWindow& w) { declare_port_registers(w, board.ports, port); });
  }
  // The size ends just past the byte register at 0x503.
  window("PFS", kPfsBase, 0x504, [&board](RegisterWindow& w) { declare_pfs_registers(w, board.ports); });
  if (has("ctsu")) {
    window("CTSU", kCtsuBase, 0x20,
           [&board](RegisterWindow& w) { declare_ctsu_registers(w, board.ctsu()); });
  }
  for (int ch = 0; ch < kSciChannels; ++ch) {
    // Both serial models of a channel share one window, so it is skipped only when neither exists.
    if (board.sci(ch) == nullptr && board.sci_i2c(ch) == nullptr) continue;
    window("SCI" + std::to_string(ch), sci_base(ch), 0x100,
           [&board, ch](RegisterWindow& w) { declare_sci_registers(w, board.sci(ch), board.sci_i2c(ch)); });
  }
  // Filled completely before any window is registered, since each builder copies the whole table;
  // absent channels stay null in it.
  std::array<Gpt*, kGptChannels> gpts{};
  for (int ch = 0; ch < kGptChannels; ++ch) {
    gpts[static_cast<std::size_t>(ch)] = board.model<Gpt>("gpt" + std::to_string(ch));
  }
  for (int ch = 0; ch < kGptChannels; ++ch) {
    if (gpts[static_cast<std::size_t>(ch)] == nullptr) continue;
    window("GPT" + std::string(ch < 4 ? "32" : "16") + std::to_string(ch), gpt_base(ch), 0x100,
           [&board, gpts, ch](RegisterWindow& w) { declare_gpt_registers(w, board.events, gpts, ch); });
  }
  if (has("adc0")) {
    window("ADC0", kAdc0Base, 0x100,
           [&board](RegisterWindow& w) { declare_adc_registers(w, board.adc()); });
  }
}

}  // namespace vb
