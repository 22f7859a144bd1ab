/*
 * Plays a BLE module on a board's serial line and the phone behind it, driven by callbacks from
 * the board's scheduler and pins. Bytes decoded from the board go to the phone and into a line
 * buffer; a finished command line is answered after a delay. Answers, the banner and the phone's
 * chunks share one transmit queue, sent a frame at a time. Pin changes decide power, power leads
 * to boot, and boot together with the phone setting decides the link. The phone part holds no link
 * state and finds its module through the scheduler both share.
 */
#include "parts/ble_module.hpp"

#include <cstdio>
#include <map>

namespace vb {

namespace {

// The module of each board, found by the board's scheduler: the phone reaches its module over the air,
// not through a pin, and a part sees nothing of the board but its scheduler and its pins.
std::map<const Scheduler*, BleModule*>& air() {
  // There is one entry per scheduler, so a second module on the same scheduler takes the first
  // one's place. Being local to the function, the map is built on first use.
  static std::map<const Scheduler*, BleModule*> modules;
  return modules;
}

// "TIME:TEXT", the text with C escapes.
std::pair<Picos, std::string> timed_text(const Value& v) {
  // The split is at the first colon, so the text may hold more of them: "2s:a:b" gives 2 s and
  // "a:b".
  const auto t = v.text();
  const auto colon = t.find(':');
  if (colon == std::string_view::npos) throw BadValue{"TIME:TEXT, such as 2s:hello\\r\\n"};
  const Picos when = Value(t.substr(0, colon)).duration();
  return {when, Value(t.substr(colon + 1)).bytes()};
}

const PartRegistration<BleModule> module_registration{{
    .name = BleModule::kType,
    .summary = "a BLE module with AT-command firmware on a serial line, and its connection output",
    .pins = {"txd", "rxd", "reset", "power", "connected"},
    .make =
        [](const PartSetup& s) {
          return std::make_unique<BleModule>(
              s.context, s.id,
              BleModule::Pins{s.wire("txd").pin, s.wire("rxd").pin, s.wire("reset").pin, s.wire("power").pin,
                              s.wire("connected").pin});
        },
    .params =
        {
            {"baud", "bit/s", "38400", "the module's UART rate: 38400 or 115200",
             [](BleModule& m, const Value& v) { m.set_baud(v.choice({"38400", "115200"}) == 0 ? 38400 : 115200); }},
            {"present", "", "1", "0: no module (nothing answers, the lines stay idle)",
             [](BleModule& m, const Value& v) { m.set_present(v.flag()); }},
            {"connected", "", "0", "1: a phone is connected (the connection output goes high once the module is up)",
             [](BleModule& m, const Value& v) { m.set_phone_connected(v.flag()); }},
            {"chunk", "bytes", "20", "most bytes from the phone passed on per connection interval",
             [](BleModule& m, const Value& v) { m.set_chunk(v.whole(1, 512)); }},
            {"interval", "time", "15ms", "the connection interval: the gap between chunks from the phone",
             [](BleModule& m, const Value& v) {
               // radio_event() re-arms itself after this interval; at zero a streaming phone would
               // be due again at the same instant, without end.
               const Duration d = v.duration();
               if (static_cast<Picos>(d) == 0) throw BadValue{"a time above zero, such as 7.5ms"};
               m.set_interval(d);
             }},
            {"fault", "time", "", "TIME:framing|break|noise, put on the board's receive line at that instant",
             [](BleModule& m, const Value& v) {
               // An empty value, the parameter's default, schedules no fault.
               if (v.text().empty()) return;
               const auto [when, kind] = timed_line_fault(v);
               m.inject_at(when, kind);
             }},
            {"boot_time", "time", "20ms", "time from reset and power high to the module answering",
             [](BleModule& m, const Value& v) { m.manners().boot_time = v.duration(); }},
            {"banner", "text", "", "text the module sends once booted (C escapes, such as +READY\\r\\n); none by default",
             [](BleModule& m, const Value& v) { m.manners().banner = v.bytes(); }},
            {"echo", "", "0", "1: each command line is echoed (with CR LF) before its answer",
             [](BleModule& m, const Value& v) { m.manners().echo = v.flag(); }},
            {"bare_ok", "", "0", "1: \"AT?\" is answered by a bare OK, without the AT line",
             [](BleModule& m, const Value& v) { m.manners().bare_ok = v.flag(); }},
            {"answer_delay", "time", "2ms", "time from a command's end to its answer (a late answer misses a window)",
             [](BleModule& m, const Value& v) { m.manners().answer_delay = v.duration(); }},
            {"deaf_first", "", "0", "1: the first command after reset goes unanswered",
             [](BleModule& m, const Value& v) { m.manners().deaf_first = v.flag(); }},
            {"busy", "time", "", "FROM:LENGTH, a span in which the module answers no command; may be given again",
             [](BleModule& m, const Value& v) {
               // Each value adds a span to the list, and reset() does not clear it.
               if (!v.text().empty()) m.manners().busy.push_back(v.span());
             }},
            {"slow", "time", "", "FROM:LENGTH, a span whose answers wait for its end; may be given again",
             [](BleModule& m, const Value& v) {
               if (!v.text().empty()) m.manners().slow.push_back(v.span());
             }},
            {"rx_buffer", "bytes", "0",
             "bytes the module holds for the phone, sent a chunk per interval; more are dropped (0: no limit)",
             [](BleModule& m, const Value& v) { m.manners().rx_buffer = v.whole(0, 65536); }},
        },
    .controls =
        {
            {"fault", "framing|break|noise", "puts the fault on the board's receive line now",
             [](BleModule& m, const Value& v) { m.inject(line_fault_kind(v)); }},
        },
}};

BleModule* module_of(const Scheduler& s) {
  const auto it = air().find(&s);
  return it == air().end() ? nullptr : it->second;
}

// Turns a missing module into a BadValue, so the module must exist before a phone setting that
// needs it is applied.
BleModule& module_for(const Phone& p) {
  auto* m = p.module();
  if (m == nullptr) throw BadValue{"a module on the board (the phone talks to it)"};
  return *m;
}

const PartRegistration<Phone> phone_registration{{
    .name = Phone::kType,
    .summary = "a phone at the far end of the BLE module's radio link",
    .pins = {},
    .make = [](const PartSetup& s) { return std::make_unique<Phone>(s.context, s.id); },
    .params =
        {
            {"stream", "", "0", "1: the phone sends without pause, a chunk every connection interval",
             [](Phone& p, const Value& v) {
               // Switching streaming off with no module is accepted, as there is nothing to stop;
               // switching it on needs one.
               const bool on = v.flag();
               if (on || p.module() != nullptr) module_for(p).set_phone_streaming(on);
             }},
            {"send", "time", "", "TIME:TEXT (C escapes), sent to the module at that instant; may be given again",
             [](Phone& p, const Value& v) {
               if (v.text().empty()) return;
               auto [when, bytes] = timed_text(v);
               module_for(p).phone_send_at(when, std::move(bytes));
             }},
        },
    .controls =
        {
            {"send", "text", "bytes sent to the module now (C escapes)",
             [](Phone& p, const Value& v) { module_for(p).phone_send(v.bytes()); }},
        },
}};

// The module's answers to the queries it knows.
std::string query_answer(std::string_view name, std::uint64_t baud) {
  // Only BAUD depends on the module's state. The empty string at the end marks an unknown name,
  // which answer() turns into ERROR.
  if (name == "VER") return "+VER:VB-AT 2.1.4";
  if (name == "NAME") return "+NAME:VBOARD-BLE";
  if (name == "MAC") return "+MAC:C4:7F:51:0B:2E:93";
  if (name == "BAUD") return "+BAUD:" + std::to_string(baud);
  if (name == "TX_POWER") return "+TX_POWER:0dBm";
  if (name == "ADV_PARAM") return "+ADV_PARAM:100ms,150ms,7";
  if (name == "CON_PARAM") return "+CON_PARAM:15ms,30ms,0,4000ms";
  return {};
}

}  // namespace

// The encoder's callback and the line faults use rxd_, which is declared, and so initialised,
// before them. The callbacks are hooked up in the body before reset(), which may already start a
// boot.
BleModule::BleModule(PartContext context, std::string id, Pins pins)
    : Part(kType, std::move(id)),
      context_(std::move(context)),
      pins_(pins),
      rxd_(context_.ports.attach(pins.rxd, Part::id() + " TX")),
      connected_(context_.ports.attach(pins.connected, Part::id() + " connection output")),
      encoder_(context_.scheduler, [this](bool level) { rxd_.set(level ? Drive::High : Drive::Low); }),
      decoder_(context_.scheduler, context_.ports, pins.txd),
      faults_(context_.scheduler, rxd_, encoder_, [this] {
        // next_byte() sends nothing while a fault holds the line, so this callback restores the
        // idle level and takes up the waiting queue.
        drive_idle();
        next_byte();
      }) {
  // The board's resistor on RXD0, apart from the module's own drive of it.
  context_.ports.attach(pins_.rxd, "board pull-up").set(Drive::PullUp);
  air()[&context_.scheduler] = this;
  // The default rate has to be passed on here, since setting baud_ alone gives the encoder and
  // decoder no bit time.
  set_baud(baud_);
  // Each finished frame starts the next one, which keeps the queue moving without a timer.
  encoder_.on_frame_done = [this] { next_byte(); };
  decoder_.on_frame = [this](const ReceivedFrame& f) { on_byte(static_cast<std::uint8_t>(f.data)); };
  context_.ports.watch(pins_.reset, [this](PinId, bool) { power_changed(); });
  context_.ports.watch(pins_.power, [this](PinId, bool) { power_changed(); });
  // Runs last: it reads the pin levels as they are now, so a board whose reset and power are
  // already high boots without waiting for a pin change.
  reset();
}

// Removes the entry only if it still points here; a later module on the same scheduler may have
// replaced it.
BleModule::~BleModule() {
  const auto it = air().find(&context_.scheduler);
  if (it != air().end() && it->second == this) air().erase(it);
}

void BleModule::note(const std::string& what) const { tell_at(context_.scheduler.now(), what); }

void BleModule::set_baud(std::uint64_t baud) {
  baud_ = baud;
  encoder_.set_bit_time(bit_time_for(baud));
  decoder_.set_bit_time(bit_time_for(baud));
}

// power_changed() must come first because listen() reads booted_. A module that has just become
// present starts booting, and listen() then keeps it deaf until boot().
void BleModule::set_present(bool on) {
  present_ = on;
  power_changed();
  listen();
}

// An absent module's decoder stays on so that on_byte() can count unheard frames. Only a module
// that is present but not booted decodes nothing.
void BleModule::listen() { decoder_.set_enabled(booted_ || !present_); }

// Records the wish only; the link comes up once the module has also booted. The setting outlives
// reset() and power loss.
void BleModule::set_phone_connected(bool on) {
  phone_connected_ = on;
  update_connection();
}

// Clears traffic, counters and pending boot and radio events, but keeps the settings: rate,
// presence, phone connection, streaming, chunk, interval and manners.
void BleModule::reset() {
  context_.scheduler.cancel(boot_);
  context_.scheduler.cancel(radio_);
  context_.scheduler.cancel(uplink_event_);
  uplink_.clear();
  commands_ = misbehaved_ = rx_dropped_ = 0;
  encoder_.cancel();
  decoder_.set_enabled(false);
  // With powered_ false, power_changed() below sees high pins as a fresh switch-on and starts a
  // new boot.
  powered_ = booted_ = link_up_ = false;
  faults_.reset();
  line_.clear();
  tx_queue_.clear();
  radio_queue_.clear();
  phone_received_.clear();
  phone_received_count_ = 0;
  dropped_ = 0;
  dropping_ = false;
  phone_sent_ = 0;
  unheard_ = 0;
  // Set directly, because link_up_ is already false and update_connection() would see no change
  // and leave the output as it was.
  connected_.set(Drive::Low);
  power_changed();
  // The decoder was switched off above, and an absent module needs it on again.
  listen();
}

// Follows booted_ and not powered_, so the line rests on the pull-up during the boot as well.
void BleModule::drive_idle() {
  // Powered, the module holds its transmit output high; off or absent, it lets go and the board's resistor
  // holds the line.
  rxd_.set(booted_ ? Drive::High : Drive::Float);
}

// Called on changes of either pin and acts only when the combined state changes. With the default
// 20 ms, power high at 5 ms and reset high at 8 ms boot the module at 28 ms; if either falls
// before then, the boot is cancelled and the wait starts anew.
void BleModule::power_changed() {
  const bool on = present_ && context_.ports.level(pins_.reset) && context_.ports.level(pins_.power);
  if (on == powered_) {
    // After reset() nothing has changed here, yet the line still has to be released.
    if (!on) drive_idle();
    return;
  }
  powered_ = on;
  if (on) {
    boot_ = context_.scheduler.after(manners_.boot_time, [this] { boot(); });
    return;
  }
  context_.scheduler.cancel(boot_);
  context_.scheduler.cancel(radio_);
  context_.scheduler.cancel(uplink_event_);
  uplink_.clear();
  encoder_.cancel();
  // Must be false before listen(), drive_idle() and update_connection() below, which all read it.
  booted_ = false;
  line_.clear();
  tx_queue_.clear();
  radio_queue_.clear();
  listen();
  drive_idle();
  update_connection();
}

void BleModule::boot() {
  boot_ = {};
  // Set before anything is sent: next_byte() starts no frame while this is false.
  booted_ = true;
  if (manners_.boot_time != kBootTime) ++misbehaved_;
  drive_idle();
  decoder_.set_enabled(true);
  if (!manners_.banner.empty()) {
    ++misbehaved_;
    transmit(manners_.banner);
  }
  update_connection();
}

void BleModule::update_connection() {
  const bool up = booted_ && phone_connected_;
  // Acting on changes only keeps the note and the notification to one for each rise or fall of the
  // link.
  if (up == link_up_) return;
  link_up_ = up;
  connected_.set(up ? Drive::High : Drive::Low);
  note(up ? "phone connected" : "phone disconnected");
  if (!up) {
    // Phone bytes still waiting for the radio are lost with the link. Those already in tx_queue_
    // are left to go out on the UART.
    context_.scheduler.cancel(radio_);
    radio_queue_.clear();
  } else if (streaming_) {
    // Streaming may have been switched on while the link was down; its events start here.
    radio_ = context_.scheduler.after(interval_, [this] { radio_event(); });
  }
  context_.notify();
}

// While the link is up a byte takes two ways: to the phone, directly or through the limited
// buffer, and into the line buffer, where it may form a command.
void BleModule::on_byte(std::uint8_t b) {
  if (!present_) {
    ++unheard_;
    return;
  }
  if (link_up_ && manners_.rx_buffer == 0) {
    to_phone(b);
    context_.notify();
  } else if (link_up_) {
    // Without flow control the host does not wait: what the buffer cannot hold is lost.
    if (uplink_.size() >= manners_.rx_buffer) {
      ++rx_dropped_;
    } else {
      uplink_.push_back(b);
      // A valid handle means a drain is already pending, so only the first byte into an idle
      // buffer schedules one.
      if (!uplink_event_.valid()) uplink_event_ = context_.scheduler.after(interval_, [this] { uplink_event(); });
    }
  }
  if (b == '\r' || b == '\n') {
    // CR LF ends a line once: the CR takes the line, and the LF then finds it empty.
    if (!line_.empty()) {
      const std::string line = line_;
      line_.clear();
      // The line must begin with "AT": data "x" followed by "AT" and CR makes "xAT", which gets no
      // answer while the link is up.
      if (!link_up_ || line.starts_with("AT")) command(line);
    }
    return;
  }
  // Characters past 256 are discarded, and the line is then judged by its first 256.
  if (line_.size() < 256) line_.push_back(static_cast<char>(b));
}

void BleModule::command(const std::string& line) {
  const Picos now = context_.scheduler.now();
  const auto within = [now](const std::vector<Value::Span>& spans) {
    for (const auto& s : spans) {
      if (s.holds(now)) return &s;
    }
    return static_cast<const Value::Span*>(nullptr);
  };
  // Counted before the test, so the first command is number 1; unanswered commands count too.
  ++commands_;
  if ((manners_.deaf_first && commands_ == 1) || within(manners_.busy) != nullptr) {
    ++misbehaved_;
    return;
  }
  Duration delay = manners_.answer_delay;
  if (delay != kAnswerDelay) ++misbehaved_;
  if (const auto* slow = within(manners_.slow)) {
    ++misbehaved_;
    // The later of the two wins. For a slow span from 100 ms lasting 50 ms, a command at 120 ms
    // waits 30 ms; one at 149 ms has 1 ms of span left and waits the usual 2 ms.
    delay = std::max(delay, Duration::picos(slow->from + slow->length.count() - now));
  }
  // The line is captured by copy, and the answer is worked out when the delay ends, with the state
  // of that moment.
  context_.scheduler.after(delay, [this, line] { answer(line); });
}

void BleModule::to_phone(std::uint8_t b) {
  phone_received_.push_back(static_cast<char>(b));
  ++phone_received_count_;
  // Trims only past 128 KiB, back to the last 64 KiB, so the costly erase at the front runs about
  // once per 64 KiB and not for each byte.
  if (phone_received_.size() > 2 * kPhoneKept) phone_received_.erase(0, phone_received_.size() - kPhoneKept);
}

void BleModule::uplink_event() {
  // Cleared first so that the handle is valid only while a drain is pending, which on_byte()
  // relies on.
  uplink_event_ = {};
  for (std::uint64_t i = 0; i < chunk_ && !uplink_.empty(); ++i) {
    to_phone(uplink_.front());
    uplink_.pop_front();
  }
  context_.notify();
  if (!uplink_.empty()) uplink_event_ = context_.scheduler.after(interval_, [this] { uplink_event(); });
}

void BleModule::answer(const std::string& line) {
  // The module may have lost power while the answer was waiting.
  if (!booted_) return;
  if (manners_.echo) {
    ++misbehaved_;
    transmit(line + "\r\n");
  }
  if (line == "AT") return transmit("OK\r\n");
  if (line == "AT?") {
    if (manners_.bare_ok) {
      ++misbehaved_;
      return transmit("OK\r\n");
    }
    return transmit("AT\r\nOK\r\n");
  }
  if (line.starts_with("AT+") && line.ends_with("?")) {
    // Cuts "AT+" and "?" off: "AT+VER?" has 7 characters, so 3 are taken from position 3, "VER".
    // "AT+?" leaves an empty name and ends in ERROR.
    const std::string value = query_answer(std::string_view(line).substr(3, line.size() - 4), baud_);
    if (!value.empty()) return transmit(value + "\r\nOK\r\n");
  }
  // With no link, lines that do not start with "AT" come here too.
  transmit("ERROR\r\n");
}

void BleModule::transmit(std::string_view bytes) {
  for (char c : bytes) {
    if (tx_queue_.size() < kTransmitBuffer) {
      tx_queue_.push_back(static_cast<std::uint8_t>(c));
      continue;
    }
    // One note covers a run of drops, while dropped_ counts each byte.
    if (!dropping_) {
      note("transmit buffer full (" + std::to_string(kTransmitBuffer) + " bytes): bytes for the board dropped");
    }
    dropping_ = true;
    ++dropped_;
  }
  // The note is armed again only once the queue is below half, 2048 bytes, so a queue hovering
  // near full does not repeat it.
  if (tx_queue_.size() < kTransmitBuffer / 2) dropping_ = false;
  // Needed only when the line is idle; otherwise the end of the current frame or fault calls
  // next_byte().
  if (!encoder_.busy() && !faults_.holding()) next_byte();
}

void BleModule::next_byte() {
  if (tx_queue_.empty() || faults_.holding() || !booted_) return;
  const std::uint8_t b = tx_queue_.front();
  tx_queue_.pop_front();
  encoder_.start(b);
}

void BleModule::phone_send(std::string_view bytes) {
  if (!link_up_) {
    note("phone not connected: " + std::to_string(bytes.size()) + " bytes not sent");
    return;
  }
  // Taken before the bytes are added: a queue with bytes in it already has an event pending. From
  // idle, 50 bytes at the defaults leave as 20, 20 and 10 after 15, 30 and 45 ms.
  const bool idle = radio_queue_.empty() && !streaming_;
  for (char c : bytes) radio_queue_.push_back(static_cast<std::uint8_t>(c));
  phone_sent_ += bytes.size();
  if (idle) radio_ = context_.scheduler.after(interval_, [this] { radio_event(); });
}

void BleModule::set_phone_streaming(bool on) {
  // Worked out before streaming_ changes. If bytes are queued, their pending event carries on with
  // the stream; if the link is down, update_connection() starts it later.
  const bool start = on && !streaming_ && radio_queue_.empty();
  streaming_ = on;
  if (start && link_up_) radio_ = context_.scheduler.after(interval_, [this] { radio_event(); });
}

void BleModule::phone_send_at(Picos when, std::string bytes) {
  // An instant already past becomes now. Whether the phone is connected is checked when the bytes
  // are sent, not here.
  const Picos t = std::max(when, context_.scheduler.now());
  context_.scheduler.at(t, [this, bytes = std::move(bytes)] { phone_send(bytes); });
}

void BleModule::radio_event() {
  radio_ = {};
  if (!link_up_) return;
  if (streaming_) {
    // Queued text goes first and digits fill the chunk. The digit follows the count of all bytes
    // sent, text included: after 23 bytes comes '3'.
    while (radio_queue_.size() < chunk_) {
      radio_queue_.push_back(static_cast<std::uint8_t>('0' + phone_sent_ % 10));
      ++phone_sent_;
    }
  }
  std::string chunk;
  for (std::uint64_t i = 0; i < chunk_ && !radio_queue_.empty(); ++i) {
    chunk.push_back(static_cast<char>(radio_queue_.front()));
    radio_queue_.pop_front();
  }
  // At the defaults this is about 1333 bytes/s, within the 3840 that 38400 bit/s carries. Chunks
  // of 512 bytes make about 34000, more than even 115200 bit/s takes, so the transmit buffer fills
  // and drops.
  transmit(chunk);
  if (!radio_queue_.empty() || streaming_) radio_ = context_.scheduler.after(interval_, [this] { radio_event(); });
}

void BleModule::inject_at(Picos when, LineFault fault) { faults_.inject_at(when, fault); }

void BleModule::inject(LineFault fault) { faults_.inject(fault); }

std::string BleModule::status() const {
  if (!present_) return "absent";
  std::string s = booted_ ? "up at " + std::to_string(baud_) + " bit/s" : powered_ ? "booting" : "held off";
  s += link_up_ ? ", phone connected" : ", no phone";
  if (phone_received_count_ != 0) s += ", phone received " + std::to_string(phone_received_count_) + " bytes";
  if (rx_dropped_ != 0) s += ", " + std::to_string(rx_dropped_) + " bytes dropped (receive buffer full)";
  if (dropped_ != 0) s += ", " + std::to_string(dropped_) + " bytes dropped (transmit buffer full)";
  return s;
}

Phone::Phone(PartContext context, std::string id) : Part(kType, std::move(id)), scheduler_(context.scheduler) {}

// Looked up at each call, so the phone may be created before its module and gets null once the
// module is destroyed.
BleModule* Phone::module() const { return module_of(scheduler_); }

std::string Phone::status() const {
  const auto* m = module();
  if (m == nullptr) return "no module";
  return (m->phone_connected() ? "connected, sent " : "not connected, sent ") + std::to_string(m->phone_sent()) +
         " bytes, received " + std::to_string(m->phone_received_count()) + " bytes";
}

// Points into the module's own string, which changes as bytes arrive and ends with the module.
const std::string* Phone::received_bytes() const {
  const auto* m = module();
  return m == nullptr ? nullptr : &m->phone_received();
}


void BleModule::publish_state(Readings& out) const {
  out.add("booted", booted_);
  out.add("present", present_);
  // Reports the setting, which can be true while the module is still booting and the connection
  // output is low.
  out.add("connected", phone_connected_);
  out.add("baud", baud_);
}

void Phone::publish_state(Readings& out) const {
  const BleModule* m = module();
  out.add("module", m != nullptr ? m->id() : std::string());
  out.add("connected", m != nullptr && m->phone_connected());
}

}  // namespace vb
