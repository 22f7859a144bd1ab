// The chip's peripheral events, by the board's own names. A model raises its events by these numbers
// (`board.events.raise(event::sci(9, SciEvent::Txi))`); the event link registers of the interrupt slots,
// the transfer controller's activations and the event link users all speak of events in these numbers.
// The kit's event names are checked against them when the kit is compiled, so this is the one place they
// are defined.
#pragma once

#include <cstdint>

namespace vb {

using EventId = std::uint16_t;

// Events of one serial channel, in the order the chip numbers them.
enum class SciEvent : std::uint8_t { Rxi = 0, Txi = 1, Tei = 2, Eri = 3, Am = 4 };
// Events of one I2C bus interface.
enum class IicEvent : std::uint8_t { Rxi = 0, Txi = 1, Tei = 2, Eri = 3 };
// Events of one GPT channel, in the order the chip numbers them.
enum class GptEvent : std::uint8_t {
  CaptureCompareA = 0,
  CaptureCompareB = 1,
  CompareC = 2,
  CompareD = 3,
  CompareE = 4,
  CompareF = 5,
  Overflow = 6,
  Underflow = 7,
};

namespace event {

inline constexpr EventId kNone = 0;  // an event link register that routes nothing

// External pin interrupts IRQ0 to IRQ15.
inline constexpr int kIcuIrqs = 16;
constexpr EventId icu_irq(int n) { return static_cast<EventId>(1 + n); }

// Four DMA controller channels.
constexpr EventId dmac(int channel) { return static_cast<EventId>(17 + channel); }
inline constexpr EventId kDtcComplete = 21;
inline constexpr EventId kIcuSnoozeCancel = 22;
inline constexpr EventId kFlashReady = 23;
inline constexpr EventId kLvd1 = 24;
inline constexpr EventId kLvd2 = 25;
inline constexpr EventId kMainOscStop = 26;
inline constexpr EventId kSnoozeRequest = 27;

// Low-power timers AGT0 and AGT1: underflow, compare match A, compare match B.
constexpr EventId agt_underflow(int channel) { return static_cast<EventId>(28 + 3 * channel); }
constexpr EventId agt_compare_a(int channel) { return static_cast<EventId>(29 + 3 * channel); }
constexpr EventId agt_compare_b(int channel) { return static_cast<EventId>(30 + 3 * channel); }
inline constexpr EventId kIwdtUnderflow = 34;
inline constexpr EventId kWdtUnderflow = 35;

inline constexpr EventId kRtcAlarm = 36;
inline constexpr EventId kRtcPeriod = 37;
inline constexpr EventId kRtcCarry = 38;

inline constexpr EventId kAdc0ScanEnd = 39;
inline constexpr EventId kAdc0ScanEndB = 40;
inline constexpr EventId kAdc0WindowA = 41;
inline constexpr EventId kAdc0WindowB = 42;
inline constexpr EventId kAdc0CompareMatch = 43;
inline constexpr EventId kAdc0CompareMismatch = 44;

inline constexpr EventId kCtsuWrite = 49;
inline constexpr EventId kCtsuRead = 50;
inline constexpr EventId kCtsuEnd = 51;
inline constexpr EventId kDoc = 52;
inline constexpr EventId kCacFrequencyError = 53;
inline constexpr EventId kCacMeasurementEnd = 54;
inline constexpr EventId kCacOverflow = 55;
inline constexpr EventId kCan0Error = 56;
inline constexpr EventId kCan0FifoRx = 57;
inline constexpr EventId kCan0FifoTx = 58;
inline constexpr EventId kCan0MailboxRx = 59;
inline constexpr EventId kCan0MailboxTx = 60;

// Port event groups 1 and 2.
constexpr EventId ioport_event(int group) { return static_cast<EventId>(60 + group); }
// The event link controller's software events 0 and 1.
constexpr EventId elc_software(int n) { return static_cast<EventId>(63 + n); }
constexpr EventId poeg(int group) { return static_cast<EventId>(65 + group); }

// GPT0 to GPT9, eight events each.
constexpr EventId gpt(int channel, GptEvent e) {
  return static_cast<EventId>(67 + 8 * channel + static_cast<int>(e));
}
constexpr EventId gpt_overflow(int channel) { return gpt(channel, GptEvent::Overflow); }
constexpr EventId gpt_underflow(int channel) { return gpt(channel, GptEvent::Underflow); }

// SCI0 to SCI9, five events each.
constexpr EventId sci(int channel, SciEvent e) {
  return static_cast<EventId>(147 + 5 * channel + static_cast<int>(e));
}

inline constexpr EventId kSpi0Rxi = 197;
inline constexpr EventId kSpi0Txi = 198;
inline constexpr EventId kSpi0Idle = 199;
inline constexpr EventId kSpi0Eri = 200;
inline constexpr EventId kSpi0Tei = 201;
inline constexpr EventId kDac0ConversionEnd = 202;

// I2C bus interfaces IIC0 and IIC1 (IIC0's events sit among the ADC's, IIC1's after the others), and
// IIC0's wake-up.
constexpr EventId iic(int channel, IicEvent e) {
  return static_cast<EventId>((channel == 0 ? 45 : 203) + static_cast<int>(e));
}
inline constexpr EventId kIic0WakeUp = 207;

// One past the highest event number.
inline constexpr EventId kCount = 208;

}  // namespace event
}  // namespace vb
