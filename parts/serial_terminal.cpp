#include "parts/serial_terminal.hpp"

namespace vb {

SerialTerminal::SerialTerminal(Board& board, std::string name, PinId from_board, PinId to_board,
                               std::uint64_t baud)
    : board_(board),
      name_(std::move(name)),
      to_board_(to_board),
      baud_(baud),
      encoder_(board.scheduler, [this](bool level) { board_.ports.drive(to_board_, level ? Drive::High : Drive::Low); }),
      decoder_(board.scheduler, board.ports, from_board) {
  set_baud(baud);
  encoder_.on_frame_done = [this] { next(); };
  decoder_.on_frame = [this](const ReceivedFrame& f) {
    if (f.framing_error) ++framing_errors_;
    const auto byte = static_cast<std::uint8_t>(f.data);
    received_.push_back(static_cast<char>(byte));
    if (on_byte) on_byte(byte);
  };
  reset();
}

void SerialTerminal::set_baud(std::uint64_t baud) {
  baud_ = baud;
  encoder_.set_bit_time(bit_time_for(baud));
  decoder_.set_bit_time(bit_time_for(baud));
}

void SerialTerminal::set_format(FrameFormat f) {
  encoder_.set_format(f);
  decoder_.set_format(f);
}

void SerialTerminal::send(std::string_view bytes) {
  for (char c : bytes) queue_.push_back(static_cast<std::uint8_t>(c));
  if (!encoder_.busy()) next();
}

void SerialTerminal::next() {
  if (queue_.empty()) return;
  const std::uint8_t byte = queue_.front();
  queue_.pop_front();
  encoder_.start(byte);
}

void SerialTerminal::reset() {
  encoder_.cancel();
  queue_.clear();
  received_.clear();
  framing_errors_ = 0;
  board_.ports.drive(to_board_, Drive::High);  // an idle line is high
  decoder_.set_enabled(true);
}

}  // namespace vb
