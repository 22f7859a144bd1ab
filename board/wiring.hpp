// The chip's pin function numbers, and the places of the board where parts attach, as the board
// description (board/ek-ra4m2.yaml) gives them: read by the runner to attach parts, so each fact of the
// board's wiring is written once, in the description.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board/description.hpp"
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

// A pin of a named place on the board, under the role a part plugged in there gives it: "pin" for an LED
// or a switch, "txd" and "rxd" (the board's transmit and receive pins) for a serial channel.
using WiredPin = PlacePin;

// The pins of a named place on the board: an LED ("LED2"), a switch ("SW1"), a serial channel ("SCI0"),
// the console, the BLE module's connector ("module": txd, rxd, reset, power, connected), the I2C bus
// ("i2c": sda, scl), the touch electrodes ("touch": 0 on TS11, 1 on TS12), or the WS2812 chain's connector
// ("chain": din). Empty for a name the board does not have.
inline std::vector<WiredPin> place(std::string_view name) {
  const Place* p = BoardDescription::standard().place(name);
  return p == nullptr ? std::vector<WiredPin>{} : p->pins;
}

// The names place() knows, for messages.
inline std::string place_names() { return BoardDescription::standard().place_names(); }

// The serial channel of the PC console (the "console" place's).
inline int console_sci() {
  const Place* p = BoardDescription::standard().place("console");
  return p != nullptr && p->sci ? *p->sci : -1;
}

}  // namespace vb::wiring
