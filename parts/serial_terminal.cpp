/*
 * Queued bytes leave through the frame encoder, whose output drives the board's receive pin, while
 * the decoder turns the board's transmit pin into bytes for a bounded buffer and an optional hook.
 * Sending is a chain: send() starts the first byte, and each finished frame calls next() for the
 * following one. The line-fault object shares the encoder's pin and can hold the chain back, so it
 * is given next() as a callback too. Rate and format are set on encoder and decoder alike.
 */
#include "parts/serial_terminal.hpp"

#include <algorithm>
#include <cstdio>

namespace vb {

namespace {

// "8N1", "7E2": data bits, parity (none, even, odd), stop bits.
FrameFormat parse_format(const Value& v) {
  const auto t = v.text();
  FrameFormat f;
  // The length is tested first, so the indexing that follows stays in bounds. "7E2" gives 7 data
  // bits, even parity and 2 stop bits; lower-case letters are refused.
  const bool ok = t.size() == 3 && t[0] >= '5' && t[0] <= '9' && (t[1] == 'N' || t[1] == 'E' || t[1] == 'O') &&
                  (t[2] == '1' || t[2] == '2');
  if (!ok) throw BadValue{"data bits 5 to 9, parity N, E or O, stop bits 1 or 2, such as 8N1"};
  f.data_bits = t[0] - '0';
  f.parity = t[1] == 'N' ? Parity::None : t[1] == 'E' ? Parity::Even : Parity::Odd;
  f.stop_bits = t[2] - '0';
  return f;
}

const PartRegistration<SerialTerminal> registration{{
    .name = SerialTerminal::kType,
    .summary = "a terminal on a serial line (the USB serial adapter of the console): shows what the board sends, "
               "types bytes to it",
    .pins = {"txd", "rxd"},
    .make =
        [](const PartSetup& s) {
          return std::make_unique<SerialTerminal>(s.context, s.id, s.wire("txd").pin, s.wire("rxd").pin);
        },
    .params =
        {
            {"baud", "bit/s", "115200", "the terminal's rate; a rate the board does not use shows wrong bytes",
             [](SerialTerminal& t, const Value& v) { t.set_baud(v.whole(50, 10'000'000)); }},
            {"format", "", "8N1", "data bits, parity and stop bits of the terminal's frames",
             [](SerialTerminal& t, const Value& v) { t.set_format(parse_format(v)); }},
            {"fault", "time", "", "TIME:framing|break|noise, put on the board's receive line at that instant",
             [](SerialTerminal& t, const Value& v) {
               if (v.text().empty()) return;
               const auto [when, kind] = timed_line_fault(v);
               t.inject_at(when, kind);
             }},
        },
    .controls =
        {
            {"type", "text", "bytes typed at the terminal (C escapes such as \\r \\n \\xFF), sent back to back",
             [](SerialTerminal& t, const Value& v) { t.send(v.bytes()); }},
            {"fault", "framing|break|noise", "puts the fault on the board's receive line now",
             [](SerialTerminal& t, const Value& v) { t.inject(line_fault_kind(v)); }},
        },
}};

}  // namespace

// Members initialise in declaration order: context_ comes first because the others take the
// scheduler and ports from it, and encoder_ precedes faults_, which is handed a reference to it.
// The callbacks capture `this`, so the object must stay at one address.
SerialTerminal::SerialTerminal(PartContext context, std::string id, PinId from_board, PinId to_board,
                               std::uint64_t baud)
    : Part(kType, std::move(id)),
      context_(std::move(context)),
      to_board_(to_board),
      baud_(baud),
      encoder_(context_.scheduler,
               [this](bool level) { context_.ports.drive(to_board_, level ? Drive::High : Drive::Low); }),
      decoder_(context_.scheduler, context_.ports, from_board),
      faults_(context_.scheduler, context_.ports, to_board, encoder_, [this] { next(); }) {
  set_baud(baud);
  encoder_.on_frame_done = [this] { next(); };
  decoder_.on_frame = [this](const ReceivedFrame& f) {
    if (f.framing_error) ++framing_errors_;
    // Only the low eight bits are kept, so a ninth data bit is dropped. A byte with a framing
    // error is counted as such but still stored and passed on.
    const auto byte = static_cast<std::uint8_t>(f.data);
    received_.push_back(static_cast<char>(byte));
    // Trimmed once twice the bound is held, so that each byte costs the same on average.
    if (received_.size() > 2 * kept_most_) forget_received(received_count() - kept_most_);
    // The hook runs after storing and trimming, so received_count() already includes this byte.
    // With kept_most_ at 0 the byte has left received() by now, and the argument is the one place
    // to get it.
    if (on_byte) on_byte(byte);
    context_.notify();
  };
  reset();
}

void SerialTerminal::set_baud(std::uint64_t baud) {
  baud_ = baud;
  encoder_.set_bit_time(bit_time_for(baud));
  decoder_.set_bit_time(bit_time_for(baud));
}

void SerialTerminal::set_format(FrameFormat f) {
  format_ = f;
  encoder_.set_format(f);
  decoder_.set_format(f);
}

void SerialTerminal::send(std::string_view bytes) {
  for (char c : bytes) queue_.push_back(static_cast<std::uint8_t>(c));
  // When a frame is under way, its completion picks up the new bytes.
  if (!encoder_.busy()) next();
}

void SerialTerminal::keep_received(std::size_t most) {
  kept_most_ = most;
  if (received_.size() > most) forget_received(received_count() - most);
}

void SerialTerminal::forget_received(std::uint64_t before) {
  if (before <= received_start_) return;
  // `before` counts from power-on, not from the buffer's start. With received_start_ 100 and 50
  // bytes held, 120 drops 20 bytes; 500 is clamped and drops all 50, leaving the start at 150.
  // received_count() is the same before and after.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(before - received_start_, received_.size()));
  received_.erase(0, n);
  received_start_ += n;
}

void SerialTerminal::inject_noise_at(Picos when) { inject_at(when, LineFault::Noise); }

void SerialTerminal::inject_noise() { inject(LineFault::Noise); }

void SerialTerminal::inject(LineFault fault) { faults_.inject(fault); }

void SerialTerminal::inject_at(Picos when, LineFault fault) { faults_.inject_at(when, fault); }

void SerialTerminal::next() {
  // While a fault holds the line the byte stays queued.
  if (queue_.empty() || faults_.holding()) return;
  const std::uint8_t byte = queue_.front();
  queue_.pop_front();
  encoder_.start(byte);
}

std::string SerialTerminal::status() const {
  std::string s = "received " + std::to_string(received_count()) + " bytes at " + std::to_string(baud_) + " bit/s";
  if (framing_errors_ != 0) s += ", " + std::to_string(framing_errors_) + " framing errors";
  return s;
}

void SerialTerminal::reset() {
  // Sending stops before the line is driven idle, so no old frame follows the reset. Rate, format,
  // the keep limit and on_byte survive.
  encoder_.cancel();
  queue_.clear();
  received_.clear();
  received_start_ = 0;
  framing_errors_ = 0;
  faults_.reset();
  context_.ports.drive(to_board_, Drive::High);  // an idle line is high
  decoder_.set_enabled(true);
}

}  // namespace vb
