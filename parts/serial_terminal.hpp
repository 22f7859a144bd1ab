// The far end of a serial line, such as the USB serial adapter of the console: it decodes what the board
// transmits at its own rate and sends bytes to the board's receive pin, idling high between them. Faults
// on that pin, for the receiver's error paths, between frames: a frame whose stop bit is low (framing),
// the line held low for two frames (break), three glitches of a quarter bit, a bit and a half apart
// (noise); each told on standard error as it fires.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "board/uart_line.hpp"
#include "parts/line_fault.hpp"
#include "parts/part.hpp"

namespace vb {

class SerialTerminal : public Part {
 public:
  static constexpr std::string_view kType = "serial-terminal";
  // `from_board` is the board's transmit pin, `to_board` its receive pin.
  SerialTerminal(PartContext context, std::string id, PinId from_board, PinId to_board, std::uint64_t baud = 115200);
  const std::string& name() const { return id(); }

  void set_baud(std::uint64_t baud);
  std::uint64_t baud() const { return baud_; }
  void set_format(FrameFormat f);
  FrameFormat format() const { return format_; }

  // Bytes typed at the terminal: queued, sent back to back from now on.
  void send(std::string_view bytes);
  bool sending() const { return encoder_.busy() || !queue_.empty(); }

  // Line noise on the board's receive pin: now (once the frame on the line has ended), or at `when`.
  void inject_noise();
  void inject_noise_at(Picos when);
  // Any line fault, now (once the frame on the line has ended) or at `when`.
  void inject(LineFault fault);
  void inject_at(Picos when, LineFault fault);
  std::uint64_t faults_injected() const override { return faults_.faults_injected(); }

  // What readers still need of the bytes received since power-on: the last of them, received()[0]
  // being the byte at index received_start() counted from power-on. At most the last `most` bytes are
  // kept (keep_received; 0 when every reader takes each byte as it comes through on_byte), and none
  // before the index that forget_received names, so memory stays bounded however long the run.
  static constexpr std::size_t kKeptByDefault = std::size_t{1} << 20;
  const std::string& received() const { return received_; }
  std::uint64_t received_start() const { return received_start_; }
  std::uint64_t received_count() const { return received_start_ + received_.size(); }
  void keep_received(std::size_t most);
  void forget_received(std::uint64_t before);
  // A hook for each byte as it arrives.
  std::uint64_t framing_errors() const { return framing_errors_; }
  std::function<void(std::uint8_t)> on_byte;

  std::string status() const override;
  void reset() override;

 private:
  void next();
  PartContext context_;
  PinId to_board_;
  std::uint64_t baud_;
  FrameFormat format_{};
  FrameEncoder encoder_;
  FrameDecoder decoder_;
  std::deque<std::uint8_t> queue_;
  std::string received_;
  std::uint64_t received_start_ = 0;
  std::size_t kept_most_ = kKeptByDefault;
  std::uint64_t framing_errors_ = 0;
  LineFaults faults_;  // faults on the line: typed bytes wait for them to end
};

}  // namespace vb
