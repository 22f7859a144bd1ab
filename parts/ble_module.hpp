// A Bluetooth Low Energy module running AT-command firmware, on a serial line, and the phone it talks to.
//
// Pins (the board's "module" place): `txd` is the board's transmit pin (the module's RX), `rxd` the
// board's receive pin (the module's TX; a resistor on the board holds it high), `reset` the module's
// reset input (low holds it in reset), `power` its supply and low-power control (high: powered and
// awake), `connected` its connection output, driven high while a phone is connected.
//
// The module boots a short while after reset and power are both high, then answers commands on its UART
// at its own rate (38400 or 115200 bit/s, 8N1). A command is a line ended by CR or LF: "AT" and "AT?"
// answer OK (the latter after "AT"), the seven queries (VER, NAME, MAC, BAUD, TX_POWER, ADV_PARAM,
// CON_PARAM) answer "+NAME:value" and OK, anything else starting with "AT" answers ERROR. While a phone is
// connected every byte the module receives goes to the phone too, and lines not starting with "AT" are
// data, not commands: no answer. What the phone sends reaches the UART as it would from the radio: in
// chunks of up to `chunk` bytes, one chunk per connection interval. The module's UART transmit buffer
// holds kTransmitBuffer bytes: what comes over the radio faster than the UART can send it is dropped once
// the buffer is full, and counted, as the module would.
//
// An absent module (`present` 0) leaves its lines alone: the board's resistor holds RXD0 idle. The frames
// the board sends meanwhile are counted as unheard.
//
// Faults on the board's receive line, for the error paths: a frame whose stop bit is low (framing), the
// line held low for two frames (break), short glitches (noise). Each says when it fired on standard error.
//
// Misbehaviours of real modules, each off by default: a boot time other than 20 ms and a banner sent once
// booted; answers that vary (a bare "OK" to "AT?", the command echoed before its answer, an answer later
// than the usual 2 ms, no answer to the first command after reset); spans in which the module is busy
// (it answers nothing) or slow (its answers wait for the span's end); and a receive buffer of limited
// size towards the phone, drained a chunk per connection interval, that drops and counts what overflows
// it, as a module without flow control does. Each time one of them shows it counts as a fault injected.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "board/uart_line.hpp"
#include "parts/line_fault.hpp"
#include "parts/part.hpp"

namespace vb {

class BleModule : public Part {
 public:
  static constexpr std::string_view kType = "ble-module";
  struct Pins {
    PinId txd, rxd, reset, power, connected;
  };
  static constexpr Duration kBootTime = ms(20);
  static constexpr Duration kAnswerDelay = ms(2);
  // How the module answers commands.
  struct Manners {
    Duration boot_time = kBootTime;
    std::string banner;                  // sent once booted; none when empty
    bool echo = false;                   // each command line echoed before its answer
    bool bare_ok = false;                // "AT?" answered by "OK" alone
    Duration answer_delay = kAnswerDelay;
    bool deaf_first = false;             // the first command after reset goes unanswered
    std::vector<Value::Span> busy, slow;  // spans answering nothing, and answering at their end
    std::uint64_t rx_buffer = 0;         // bytes held for the phone; 0: passed on as they arrive
  };
  static constexpr std::size_t kTransmitBuffer = 4096;
  // The phone's received bytes kept for readers: the last of them, at least this many.
  static constexpr std::size_t kPhoneKept = std::size_t{64} << 10;

  BleModule(PartContext context, std::string id, Pins pins);
  ~BleModule() override;

  void set_baud(std::uint64_t baud);
  std::uint64_t baud() const { return baud_; }
  void set_present(bool on);
  bool present() const { return present_; }
  // Whether a phone is connected; the connection output follows once the module is up.
  void set_phone_connected(bool on);
  bool phone_connected() const { return phone_connected_; }
  void set_chunk(std::uint64_t bytes) { chunk_ = bytes; }
  Manners& manners() { return manners_; }
  // Bytes for the phone dropped because the receive buffer was full, since power-on.
  std::uint64_t rx_dropped() const { return rx_dropped_; }
  void set_interval(Duration d) { interval_ = d; }

  bool booted() const { return booted_; }
  // Bytes the phone sends over the radio now; lost unless a phone is connected and the module is up.
  void phone_send(std::string_view bytes);
  // Bytes the phone sends at virtual instant `when`.
  void phone_send_at(Picos when, std::string bytes);
  // While on, the phone sends without pause: a chunk at every connection interval, the digits 0 to 9 over
  // and over, as fast as the link takes them.
  void set_phone_streaming(bool on);
  bool phone_streaming() const { return streaming_; }
  // Bytes the phone has handed to the radio since power-on (those sent with no connection not counted).
  std::uint64_t phone_sent() const { return phone_sent_; }
  // The last bytes the phone received (at least kPhoneKept of them), and how many it received in all,
  // since power-on.
  const std::string& phone_received() const { return phone_received_; }
  std::uint64_t phone_received_count() const { return phone_received_count_; }
  // Bytes for the board that the full transmit buffer could not take, since power-on.
  std::uint64_t dropped() const { return dropped_; }
  // Puts `fault` on the board's receive line now.
  void inject(LineFault fault);
  void inject_at(Picos when, LineFault fault);
  // Frames the board sent while the module was absent, since power-on.
  std::uint64_t unheard() const { return unheard_; }
  // Line faults that fired, and frames an absent module did not hear.
  std::uint64_t faults_injected() const override {
    return faults_.faults_injected() + unheard_ + misbehaved_ + rx_dropped_ + dropped_;
  }

  std::string status() const override;
  // `booted`, `present`, `connected` (a phone), `baud`.
  void publish_state(Readings& out) const override;
  void reset() override;

 private:
  void power_changed();
  void boot();
  void update_connection();
  void on_byte(std::uint8_t b);
  void answer(const std::string& line);
  // Schedules the answer to `line`, as the module's manners have it.
  void command(const std::string& line);
  void uplink_event();
  // A byte reaches the phone over the radio.
  void to_phone(std::uint8_t b);
  void transmit(std::string_view bytes);
  void next_byte();
  void radio_event();
  void drive_idle();
  void listen();
  void note(const std::string& what) const;

  PartContext context_;
  Pins pins_;
  // The module's own drives of the board's receive pin and of the connection input.
  PinDriver& rxd_;
  PinDriver& connected_;
  std::uint64_t baud_ = 38400;
  bool present_ = true;
  bool phone_connected_ = false;
  std::uint64_t chunk_ = 20;
  Duration interval_ = ms(15);

  FrameEncoder encoder_;
  FrameDecoder decoder_;
  LineFaults faults_;
  bool powered_ = false;
  bool booted_ = false;
  bool link_up_ = false;  // the connection output is high
  bool streaming_ = false;
  std::uint64_t phone_sent_ = 0;
  std::uint64_t unheard_ = 0;
  Manners manners_;
  std::uint64_t commands_ = 0;    // command lines since power-on
  std::uint64_t misbehaved_ = 0;  // answers the manners changed, and banners sent
  std::uint64_t rx_dropped_ = 0;
  std::deque<std::uint8_t> uplink_;  // the receive buffer towards the phone
  Scheduler::Handle uplink_event_;
  std::string line_;
  std::deque<std::uint8_t> tx_queue_;
  std::deque<std::uint8_t> radio_queue_;  // from the phone, waiting for a connection event
  std::string phone_received_;
  std::uint64_t phone_received_count_ = 0;
  std::uint64_t dropped_ = 0;
  bool dropping_ = false;  // the buffer has been full since the last drop was told
  Scheduler::Handle boot_;
  Scheduler::Handle radio_;
};

// The phone at the far end of the radio link of the board's module: what it sends, what it received.
class Phone : public Part {
 public:
  static constexpr std::string_view kType = "phone";
  explicit Phone(PartContext context, std::string id);
  // The module of the same board, or null when there is none.
  BleModule* module() const;
  std::string status() const override;
  const std::string* received_bytes() const override;
  // `module` (its id, empty for none) and `connected`.
  void publish_state(Readings& out) const override;

 private:
  Scheduler& scheduler_;
};

}  // namespace vb
