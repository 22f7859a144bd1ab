// Where each model's register window lies on the chip's bus, and the functions that declare them (one
// file each, board/<model>_registers.cpp). Every window is reached through `Board::bus` by address, as the
// chip's own code reaches the peripherals with its loads and stores; the kit's drivers may go on calling
// the models directly, and a window's reads show whatever state either path left. A window is made at the
// first access in its range (most runs reach none) and from then on is reset with the board; the two
// flags a window keeps itself, GTST.TCFPO and RSR.PF, count the events from then.
#pragma once

#include <array>

#include "board/bus.hpp"
#include "board/registers.hpp"

namespace vb {

class Board;
class Adc;
class Dac;
class Sci;
class SciI2cMaster;
class Ports;
class Icu;
class InterruptController;
class EventRouter;
class Gpt;
class Rtc;
class Ctsu;
class Dtc;
class Clocks;

// Bases of the windows, as the chip lays its peripheral region out.
inline constexpr Address kSystemBase = 0x4001'E000;  // clock generation, register protection
inline constexpr Address kIcuBase = 0x4000'6000;
inline constexpr Address kDtcBase = 0x4000'5400;
inline constexpr Address kElcBase = 0x4004'1000;
inline constexpr Address kRtcBase = 0x4004'4000;
inline constexpr Address kPortBase = 0x4008'0000;  // port n at + 0x20 n
inline constexpr Address kPfsBase = 0x4008'0800;   // PmnPFS at + 0x40 m + 4 n; PWPR at + 0x503
inline constexpr Address kCtsuBase = 0x4008'2000;
inline constexpr Address kGptBase = 0x4016'9000;  // channel n at + 0x100 n
constexpr Address port_base(int port) { return kPortBase + 0x20 * static_cast<Address>(port); }
constexpr Address gpt_base(int channel) { return kGptBase + 0x100 * static_cast<Address>(channel); }

// Puts every model's window on the bus, to be made (added to the board's devices, so that power-on
// resets it, and mapped) at its first use.
void map_register_windows(Board& board);

// The declarations, one per model.
void declare_adc_registers(RegisterWindow& w, Adc& adc);
void declare_dac_registers(RegisterWindow& w, Dac& dac);
// A serial channel: its asynchronous and simple-SPI model, its simple-I2C model, or both (either null
// where the board has none on the channel).
void declare_sci_registers(RegisterWindow& w, Sci* sci, SciI2cMaster* i2c);
void declare_port_registers(RegisterWindow& w, Ports& ports, int port);
void declare_pfs_registers(RegisterWindow& w, Ports& ports);
void declare_icu_registers(RegisterWindow& w, Icu& icu, InterruptController& irqs);
void declare_gpt_registers(RegisterWindow& w, EventRouter& events, const std::array<Gpt*, 10>& channels, int channel);
void declare_rtc_registers(RegisterWindow& w, EventRouter& events, Rtc& rtc);
void declare_ctsu_registers(RegisterWindow& w, Ctsu& ctsu);
void declare_dtc_registers(RegisterWindow& w, Dtc& dtc);
void declare_elc_registers(RegisterWindow& w, EventRouter& events);
// `changed` is called after a write that may have changed a clock's rate (the board tells the domains).
void declare_clock_registers(RegisterWindow& w, Clocks& clocks, std::function<void()> changed);

}  // namespace vb
