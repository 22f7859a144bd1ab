// How the evaluation board is wired: which serial channel is brought out on which pins and through which
// pin function, where the LEDs and switches sit, and which channel is the console. One table, read by the
// board (to create and connect its peripherals) and by the runner (to attach parts), so each fact is
// written once.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/ports.hpp"

namespace vb::wiring {

// Peripheral function numbers of the pin function register (its PSEL field), as the chip numbers them.
namespace fn {
inline constexpr std::uint8_t kIo = 0x00;
inline constexpr std::uint8_t kAgt = 0x01;
inline constexpr std::uint8_t kGpt0 = 0x02;
inline constexpr std::uint8_t kGpt1 = 0x03;
inline constexpr std::uint8_t kSciEven = 0x04;  // SCI0, 2, 4, 6, 8
inline constexpr std::uint8_t kSciOdd = 0x05;   // SCI1, 3, 5, 7, 9
inline constexpr std::uint8_t kSpi = 0x06;
inline constexpr std::uint8_t kIic = 0x07;
inline constexpr std::uint8_t kAnalog = 0x0A;
inline constexpr std::uint8_t kCtsu = 0x0C;
}  // namespace fn

// The function a serial channel's pins take.
constexpr std::uint8_t sci_function(int channel) { return channel % 2 == 0 ? fn::kSciEven : fn::kSciOdd; }

// A serial channel and the pins the board brings it out on.
struct SciWiring {
  int channel;
  PinId txd;
  PinId rxd;
  std::string_view use;
  std::optional<PinId> sck{};  // the clock pin of the clocked modes, where one is brought out
};

// SCI4's pins as the chip's pin functions give them: TXD4/MOSI4 on P207 (the WS2812 chain's data input),
// RXD4/MISO4 on P206. Its clock is not brought out: nothing on the board takes it, and sixteen edges a
// byte would only fill the pin record.
inline constexpr std::array<SciWiring, 3> kSci{{
    {0, 0x040B, 0x040A, "PMOD2: P411 TXD0, P410 RXD0"},
    {4, 0x0207, 0x0206, "WS2812 chain: P207 TXD4/MOSI4, P206 RXD4/MISO4"},
    {9, 0x0109, 0x010A, "console (USB serial): P109 TXD9, P110 RXD9"},
}};

// The channel of the PC console.
inline constexpr int kConsoleSci = 9;

constexpr std::optional<SciWiring> sci(int channel) {
  for (const auto& s : kSci) {
    if (s.channel == channel) return s;
  }
  return std::nullopt;
}

// LEDs, lit while their pin is high.
struct LedWiring {
  std::string_view name;
  PinId pin;
};
inline constexpr std::array<LedWiring, 3> kLeds{{{"LED1", 0x0002}, {"LED2", 0x0404}, {"LED3", 0x0405}}};

// Push switches: a press pulls the pin low; a resistor on the board pulls it high when released.
struct SwitchWiring {
  std::string_view name;
  PinId pin;
  bool pull_up;
};
inline constexpr std::array<SwitchWiring, 2> kSwitches{{{"SW1", 0x0005, true}, {"SW2", 0x0006, true}}};

// Timer outputs the board brings out to pins: GPT channel, output (0 GTIOCnA, 1 GTIOCnB), pin, and the
// pin function that connects it.
struct GptPinWiring {
  int channel;
  int output;
  PinId pin;
  std::uint8_t function;
};
inline constexpr std::array<GptPinWiring, 1> kGptPins{{{2, 1, 0x010E, fn::kGpt1}}};  // GTIOC2B on P114

// External interrupt inputs: IRQ channel and its pin (taken while the pin's IRQ input is enabled).
struct IrqPinWiring {
  int channel;
  PinId pin;
};
inline constexpr std::array<IrqPinWiring, 2> kIrqPins{{{10, 0x0005}, {11, 0x0006}}};  // SW1, SW2

// D/A converter outputs: channel and its pin (driven while the pin is in its analogue mode).
struct DacWiring {
  int channel;
  PinId pin;
};
inline constexpr std::array<DacWiring, 2> kDacs{{{0, 0x000E}, {1, 0x000F}}};  // DA0 on P014, DA1 on P015

// The BLE module on PMOD2: its serial lines on SCI0 (the board's TXD0 reaches the module's receive input,
// the module's transmit output reaches RXD0, which a resistor on the board holds high while nothing drives
// it), its reset input (low holds it in reset), its supply and low-power control (high: powered and
// awake), and its connection output, high while a phone is connected.
struct ModuleWiring {
  PinId txd = 0x040B;        // P411, the module's RX
  PinId rxd = 0x040A;        // P410, the module's TX
  PinId reset = 0x040C;      // P412
  PinId power = 0x0609;      // P609
  PinId connected = 0x040E;  // P414
};
inline constexpr ModuleWiring kModule{};

// The I2C bus on SCI3 in simple-I2C mode: SDA3 on P409, SCL3 on P408 (the channel's transmit and receive
// pins), both open-drain and held high by pull-up resistors on the bus. The OLED panel and the humidity
// sensor hang on it.
struct I2cWiring {
  int channel = 3;
  PinId sda = 0x0409;
  PinId scl = 0x0408;
};
inline constexpr I2cWiring kI2c{};

// The capacitive sensing unit's channels that the board brings out: the two touch electrodes, and the
// pin of the capacitor that smooths the unit's internal supply (TSCAP).
struct TouchWiring {
  int channel;  // TSn
  PinId pin;
};
inline constexpr std::array<TouchWiring, 2> kTouchElectrodes{{{11, 0x040F}, {12, 0x0708}}};  // P415, P708
inline constexpr PinId kTscap = 0x0207;                                                       // P207

// The WS2812 chain: its first LED's data input on SCI4's transmit data pin, the pin that is TSCAP for the
// touch unit; only a program whose manifest lists the chain has it plugged in.
inline constexpr PinId kChainDataIn = 0x0207;  // P207, TXD4/MOSI4

// A pin of a named place on the board, under the role a part plugged in there gives it: "pin" for an LED
// or a switch, "txd" and "rxd" (the board's transmit and receive pins) for a serial channel.
struct WiredPin {
  std::string_view role;
  PinId pin;
  bool pull_up = false;  // a resistor on the board holds the pin high
};

// The pins of a named place on the board: an LED ("LED2"), a switch ("SW1"), a serial channel ("SCI0"),
// the console, the BLE module's connector ("module": txd, rxd, reset, power, connected), the I2C bus
// ("i2c": sda, scl), the touch electrodes ("touch": 0 on TS11, 1 on TS12), or the WS2812 chain's connector
// ("chain": din). Empty for a name the board does not have.
inline std::vector<WiredPin> place(std::string_view name) {
  for (const auto& l : kLeds) {
    if (l.name == name) return {{"pin", l.pin}};
  }
  for (const auto& s : kSwitches) {
    if (s.name == name) return {{"pin", s.pin, s.pull_up}};
  }
  if (name == "i2c") return {{"sda", kI2c.sda, true}, {"scl", kI2c.scl, true}};
  if (name == "touch") {
    std::vector<WiredPin> pads;
    static constexpr std::string_view kRoles[] = {"0", "1"};
    for (std::size_t i = 0; i < kTouchElectrodes.size(); ++i) pads.push_back({kRoles[i], kTouchElectrodes[i].pin});
    return pads;
  }
  if (name == "module") {
    return {{"txd", kModule.txd},
            {"rxd", kModule.rxd, true},
            {"reset", kModule.reset},
            {"power", kModule.power},
            {"connected", kModule.connected}};
  }
  if (name == "chain") return {{"din", kChainDataIn}};
  for (const auto& s : kSci) {
    if (name == (s.channel == kConsoleSci ? "console" : "") || name == "SCI" + std::to_string(s.channel)) {
      return {{"txd", s.txd}, {"rxd", s.rxd}};
    }
  }
  return {};
}

// The names place() knows, for messages.
inline std::string place_names() {
  std::string out;
  auto add = [&out](std::string_view n) { out += (out.empty() ? "" : ", ") + std::string(n); };
  for (const auto& l : kLeds) add(l.name);
  for (const auto& s : kSwitches) add(s.name);
  add("console");
  add("module");
  add("i2c");
  add("touch");
  add("chain");
  for (const auto& s : kSci) add("SCI" + std::to_string(s.channel));
  return out;
}

}  // namespace vb::wiring
