#include "cli/web/live_board.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/usage.hpp"
#include "parts/ble_module.hpp"
#include "parts/touch_pad.hpp"
#include "parts/voltmeter.hpp"

namespace vboard::web {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// A batch goes out at most this often: about one per animation frame of the page.
constexpr auto kFrame = std::chrono::milliseconds(16);
// How much of the console a snapshot carries, and a batch at most (more and the page gets a snapshot).
constexpr std::size_t kConsoleTail = 64 * 1024;
// Most pin edges in one batch; beyond, they are counted as dropped and the levels sent instead.
constexpr std::size_t kMostEdges = 20000;
// How much of a phone's received stream a snapshot carries.
constexpr std::size_t kPhoneTail = 16 * 1024;

// Instants as decimal strings: a day of virtual time in picoseconds is beyond the page's exact numbers.
std::string instant(vb::Picos t) { return std::to_string(t); }

// Bytes as a JSON string, each byte the character of that code (0 to 255): the page takes them back so.
std::string byte_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The reverse: a text of characters 0 to 255 back into bytes; nullopt for any other character.
std::optional<std::string> text_bytes(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() && (text[i + 1] & 0xC0) == 0x80) {
      out += static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F));
      ++i;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::string base64(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < size; i += 3) {
    const std::uint32_t n = (data[i] << 16) | (i + 1 < size ? data[i + 1] << 8 : 0) | (i + 2 < size ? data[i + 2] : 0);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < size ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < size ? kDigits[n & 63] : '=';
  }
  return out;
}

// A published value as the page takes it: bytes in base64, instants as decimal strings.
json page_value(const vb::Reading& r) {
  struct Convert {
    json operator()(bool b) const { return b; }
    json operator()(std::int64_t n) const { return n; }
    json operator()(double d) const { return d; }
    json operator()(const std::string& t) const { return t; }
    json operator()(const vb::Bytes& b) const {
      return base64(reinterpret_cast<const std::uint8_t*>(b.data.data()), b.data.size());
    }
    json operator()(const vb::Instant& i) const { return instant(i.at); }
    json operator()(const vb::ListMark&) const { return json::array(); }
  };
  return std::visit(Convert{}, r);
}

bool numbered(std::string_view segment) {
  return !segment.empty() && segment.find_first_not_of("0123456789") == std::string_view::npos;
}

// Puts the value `name` in `at`, a numbered part of the name ("pads.0.pin") an element of a list.
void put(json& at, std::string_view name, const vb::Reading& value) {
  json* node = &at;
  for (;;) {
    const auto dot = name.find('.');
    const std::string_view segment = name.substr(0, dot);
    json* child = nullptr;
    if (node->is_array()) {
      const auto index = static_cast<std::size_t>(std::stoul(std::string(segment)));
      while (node->size() <= index) node->push_back(nullptr);
      child = &(*node)[index];
    } else {
      child = &(*node)[std::string(segment)];
    }
    if (dot == std::string_view::npos) {
      if (!std::holds_alternative<vb::ListMark>(value) || !child->is_array()) *child = page_value(value);
      return;
    }
    name.remove_prefix(dot + 1);
    if (child->is_null()) *child = numbered(name.substr(0, name.find('.'))) ? json::array() : json::object();
    node = child;
  }
}

// What a part shows and holds now, as it publishes it (but its count of faults, which the page does not
// show).
json part_state(const vb::Part& part) {
  json s = json::object();
  const vb::Readings published = part.readings();
  for (const auto& [name, value] : published.items()) {
    if (name != "faults") put(s, name, value);
  }
  return s;
}

// The page shows the lamps and switches as they change, at their instants: the pins of parts that
// publish `lit` or `pressed`.
std::optional<vb::PinId> shown_pin(const vb::Part& part) {
  const vb::Readings r = part.readings();
  const vb::Reading* pin = r.find("pin");
  if (pin == nullptr || (r.find("lit") == nullptr && r.find("pressed") == nullptr)) return std::nullopt;
  return vb::parse_pin(vb::reading_text(*pin));
}

// The phone's received stream goes to the page as events of their own.
bool is_phone(const vb::Part& part) { return part.type_name() == vb::Phone::kType; }

std::string part_kind(const vb::Part& part) { return std::string(part.type_name()); }

// The faults the page can inject, each set at the instant it takes effect as --set would (a `set`) or
// run as a part's control: the chip's serial channels and sensing unit, and every part's fault control.
// Each part's parameters (its misbehaviours: a module that is absent, deaf or slow, a converter's
// errors) come with the part.
json faults_of(const Session& session) {
  json faults = json::array();
  const auto choices = [](std::string_view text) {
    json list = json::array();
    for (std::size_t at = 0; at <= text.size();) {
      const auto bar = std::min(text.find('|', at), text.size());
      list.push_back(std::string(text.substr(at, bar - at)));
      at = bar + 1;
    }
    return list;
  };
  const auto serial = choices("hang|framing|parity|overrun|break");
  // The serial channels the program's parts are on: the module's SCI0, the console's SCI9.
  bool module = false;
  for (const auto* part : session.parts()) module = module || part->type_name() == "ble-module";
  if (module) {
    faults.push_back({{"key", "sci0.fault"}, {"where", "SCI0"}, {"choices", serial},
                      {"meaning", "serial channel 0 (the module's): hang loses the next transmit end"}});
  }
  if (session.console() != nullptr) {
    faults.push_back({{"key", "sci9.fault"}, {"where", "SCI9"}, {"choices", serial},
                      {"meaning", "serial channel 9 (the console's): hang loses the next transmit end"}});
  }
  bool pads = false;
  for (const auto* part : session.parts()) pads = pads || part->type_name() == vb::TouchPads::kType;
  if (pads) {
    faults.push_back({{"key", "ctsu.fault"}, {"where", "CTSU"}, {"choices", choices("icomp|overflow")},
                      {"meaning", "the sensing unit's next scan ends with the ICOMP error or every counter over"}});
  }
  for (const auto* part : session.parts()) {
    for (const auto& c : part->type().controls) {
      if (c.name != "fault") continue;
      faults.push_back({{"part", part->id()}, {"control", std::string(c.name)}, {"where", part->id()},
                        {"choices", choices(c.argument)}, {"meaning", std::string(c.meaning)}});
    }
  }
  return faults;
}

}  // namespace

LiveBoard::LiveBoard(Session& session, InputQueue& inputs, const LiveOptions& options)
    : session_(&session),
      inputs_(&inputs),
      options_(options),
      server_(options.server,
              [this](const std::string& line) {
                if (session_ != nullptr) {
                  session_->board().warn(line);
                } else {
                  std::cerr << "[vboard] warning: " << line << '\n';
                }
              }),
      paused_(options.start_paused),
      speed_(options.speed) {
  // The recording is opened after the server has its port: a run that cannot serve changes no file.
  if (!options.web_record.empty()) recording_.emplace("web recording", options.web_record);
  server_.on_open = [this](ClientId client) {
    // A client that opens while the board is on its way to a rewound instant gets its snapshot there.
    if (!catching_up()) send_snapshot(client);
  };
  server_.on_message = [this](ClientId client, std::string_view text) { message(client, text); };
  hook(session, inputs);
  last_flush_ = Clock::now();
  rate_wall_ = last_flush_;
  if (recording_) emit(snapshot());
}

LiveBoard::~LiveBoard() { detach(); }

// Onto the session's pins and console: the page shows the LEDs and switches as they change, at their
// instants, and other pins on request.
void LiveBoard::hook(Session& session, InputQueue& inputs) {
  session_ = &session;
  inputs_ = &inputs;
  // The page shows the LEDs and switches as they change, at their instants; other pins on request.
  for (const auto* part : session.parts()) {
    if (const auto pin = shown_pin(*part)) subscribed_.insert(*pin);
    // A voltmeter's pin carries a value, not a level: its changes go out as the meter's readings.
    if (part->type_name() == vb::Voltmeter::kType) {
      const vb::Readings r = part->readings();
      if (const vb::Reading* pin = r.find("pin")) {
        if (const auto id = vb::parse_pin(vb::reading_text(*pin))) metered_.insert(*id);
      }
    }
  }
  session.board().ports.add_recorder(*this);
  if (auto* term = session.console()) {
    auto previous = term->on_byte;
    term->on_byte = [this, previous](std::uint8_t b) {
      if (console_pending_.empty()) console_since_ = session_->board().now();
      if (console_pending_.size() < kConsoleTail) console_pending_.push_back(static_cast<char>(b));
      console_tail_.push_back(static_cast<char>(b));
      if (console_tail_.size() > 2 * kConsoleTail) console_tail_.erase(0, console_tail_.size() - kConsoleTail);
      if (previous) previous(b);
    };
    console_hooked_ = std::move(previous);
  }
  forget_sent();
  anchor();
}

// What was sent of the board is of a board that is no more: the next batches start from the new one.
void LiveBoard::forget_sent() {
  edges_.clear();
  volts_.clear();
  edges_dropped_ = 0;
  console_pending_.clear();
  console_tail_.clear();
  phone_sent_.clear();
  globals_sent_.clear();
  part_state_.clear();
  for (const auto* part : session_->parts()) part_state_[part->id()] = part_state(*part).dump();
}

void LiveBoard::detach() {
  if (session_ == nullptr) return;
  session_->board().ports.remove_recorder(*this);
  if (auto* term = session_->console()) term->on_byte = std::move(console_hooked_);
  console_hooked_ = nullptr;
  session_ = nullptr;
  inputs_ = nullptr;
}

void LiveBoard::attach(Session& session, InputQueue& inputs) {
  hook(session, inputs);
  // Unpaced and unseen to the instant, then held there.
  hold_at_ = rewind_to_.value_or(0);
  rewind_to_.reset();
  paused_ = true;
  step_to_ = *hold_at_;
}

void LiveBoard::attach_next(Session& session, InputQueue& inputs) {
  hook(session, inputs);
  step_to_.reset();
  history_bytes_ = 0;
  reached_ = 0;
  emit(snapshot());
}

void LiveBoard::scenario_begin(const std::string& name, const std::string& where,
                               const std::vector<std::string>& steps) {
  json list = json::array();
  for (const auto& label : steps) list.push_back({{"label", label}, {"state", "waiting"}});
  json sc{{"name", name}, {"where", where}, {"steps", std::move(list)}, {"state", "running"},
          {"at", instant(session_->board().now())}};
  scenario_ = sc.dump();
  emit(json{{"type", "scenario"}, {"scenario", std::move(sc)}}.dump());
}

void LiveBoard::scenario_step(std::size_t index, const std::string& state, const std::string& message) {
  json sc = json::parse(scenario_);
  auto& step = sc["steps"].at(index);
  step["state"] = state;
  step["at"] = instant(session_->board().now());
  if (!message.empty()) step["message"] = message;
  scenario_ = sc.dump();
  // The page sees the step at the instant it is applied: what the board did before goes out first.
  state_changed_ = true;
  flush();
  emit(json{{"type", "scenario"}, {"scenario", std::move(sc)}}.dump());
}

void LiveBoard::scenario_end(bool passed, const std::string& message) {
  json sc = json::parse(scenario_);
  sc["state"] = passed ? "passed" : "failed";
  sc["message"] = message;
  sc["at"] = instant(session_->board().now());
  scenario_ = sc.dump();
  state_changed_ = true;
  flush();
  emit(json{{"type", "scenario"}, {"scenario", std::move(sc)}}.dump());
}

std::vector<JournalEntry> LiveBoard::rewind_inputs() const {
  std::vector<JournalEntry> inputs;
  if (!rewound_history_ || !rewind_to_) return inputs;
  for (const auto& e : *rewound_history_) {
    if (e.at <= *rewind_to_) inputs.push_back(e);
  }
  return inputs;
}

// The fresh board stands at the instant rewound to: the page is shown it.
void LiveBoard::rewound() {
  const vb::Picos at = session_->board().now();
  hold_at_.reset();
  step_to_.reset();
  paused_ = true;
  branch_at_ = at;
  // The snapshot shows the board as it stands: the batches go on from it.
  const std::string console = std::move(console_tail_);
  forget_sent();
  console_tail_ = console;
  for (const auto* part : session_->parts()) {
    if (const std::string* got = part->received_bytes(); got != nullptr && part->type_name() == "phone") {
      phone_sent_[part->id()] = got->size();
    }
  }
  anchor();
  const json state = json::parse(snapshot());
  json s = state;
  s["rewound"] = instant(at);
  emit(s.dump());
  for (const auto& [client, ref] : rewind_askers_) answer(client, ref, "");
  rewind_askers_.clear();
  state_changed_ = true;
}

void LiveBoard::branch() {
  if (!branch_at_) return;
  const vb::Picos at = *branch_at_;
  branch_at_.reset();
  // The fresh board's queue holds the inputs up to the instant, replayed, and those made since.
  std::size_t dropped = 0;
  if (rewound_history_) {
    for (const auto& e : *rewound_history_) dropped += e.at > at ? 1 : 0;
  }
  rewound_history_.reset();
  reached_ = at;
  emit(json{{"type", "branch"}, {"at", instant(at)}, {"dropped", dropped}}.dump());
}


void LiveBoard::record(const vb::PinChange& change) {
  if (metered_.contains(change.pin)) {
    if (volts_.size() < kMostEdges) volts_.push_back(change);
    return;
  }
  if (!subscribed_.contains(change.pin)) return;
  if (edges_.size() < kMostEdges) {
    edges_.push_back(change);
  } else {
    ++edges_dropped_;
  }
}

std::string LiveBoard::snapshot() const {
  const auto& m = session_->manifest();
  json parts = json::array();
  for (const auto* part : session_->parts()) {
    json p{{"id", part->id()}, {"type", part_kind(*part)}, {"state", part_state(*part)}};
    json params = json::array(), controls = json::array();
    for (const auto& d : part->type().params) {
      params.push_back({{"name", d.name}, {"unit", d.unit}, {"default", d.default_value}, {"meaning", d.meaning}});
    }
    for (const auto& d : part->type().controls) {
      controls.push_back({{"name", d.name}, {"argument", d.argument}, {"meaning", d.meaning}});
    }
    p["params"] = std::move(params);
    p["controls"] = std::move(controls);
    if (is_phone(*part)) {
      const std::string* got = part->received_bytes();
      const std::string tail =
          got == nullptr ? "" : got->substr(got->size() > kPhoneTail ? got->size() - kPhoneTail : 0);
      p["received"] = byte_text(tail);
    }
    parts.push_back(std::move(p));
  }
  json pins = json::object();
  for (const auto pin : subscribed_) pins[vb::pin_name(pin)] = session_->board().ports.level(pin) ? 1 : 0;
  json globals = json::array();
  for (const auto& g : m.globals) {
    globals.push_back(
        {{"name", g.name}, {"type", type_name(g.type)}, {"meaning", g.meaning}, {"value", session_->watch(g.name)}});
  }
  const std::string tail =
      console_tail_.size() > kConsoleTail ? console_tail_.substr(console_tail_.size() - kConsoleTail) : console_tail_;
  json s{{"type", "snapshot"},
         {"program", m.name},
         {"summary", m.summary},
         {"now", instant(session_->board().now())},
         {"paused", paused_},
         {"speed", speed_},
         {"reached", instant(std::max(reached_, session_->board().now()))},
         {"rewind", options_.no_rewind.empty() ? json(true) : json(options_.no_rewind)},
         {"console", session_->console() != nullptr ? json(byte_text(tail)) : json(nullptr)},
         {"pins", std::move(pins)},
         {"parts", std::move(parts)},
         {"globals", std::move(globals)},
         {"faults", faults_of(*session_)},
         {"scenario", scenario_.empty() ? json(nullptr) : json::parse(scenario_)}};
  return s.dump();
}

void LiveBoard::send_snapshot(ClientId client) { server_.send(client, snapshot()); }

void LiveBoard::emit(const std::string& message) {
  server_.broadcast(message);
  if (recording_) recording_->stream() << message << '\n';
}

void LiveBoard::answer(ClientId client, std::int64_t ref, const std::string& error) {
  json a{{"type", error.empty() ? "applied" : "refused"}, {"ref", ref}, {"at", instant(session_->board().now())}};
  if (!error.empty()) a["error"] = error;
  server_.send(client, a.dump());
}

// A message from the page. Controls of the run (pause, step, speed, subscribe) take effect at once;
// inputs to the board wait for the slice boundary. Anything malformed is ignored with one warning.
void LiveBoard::message(ClientId client, std::string_view text) {
  if (session_ == nullptr) return;  // the last board has gone: the run is ending
  const auto warn = [&](const std::string& why) {
    std::string shown(text.substr(0, 80));
    for (auto& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    session_->board().warn("web: message ignored (" + why + "): " + shown + (text.size() > 80 ? "..." : ""));
  };
  const json m = json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_object()) return warn("not a JSON object");
  const auto field = [&](const char* name) -> std::optional<std::string> {
    const auto it = m.find(name);
    if (it == m.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto type = field("type");
  if (!type) return warn("no type");
  std::int64_t ref = 0;
  if (const auto it = m.find("ref"); it != m.end()) {
    if (!it->is_number_integer()) return warn("ref is not a whole number");
    ref = it->get<std::int64_t>();
  }
  const bool input = *type == "set" || *type == "control" || *type == "type" || *type == "rewind";
  if (input && !options_.no_inputs.empty()) return answer(client, ref, options_.no_inputs);
  if (*type == "rewind") {
    const auto to = field("to");
    std::uint64_t at = 0;
    const auto [end, ec] = to ? std::from_chars(to->data(), to->data() + to->size(), at) : std::from_chars_result{};
    if (!to || to->empty() || ec != std::errc{} || end != to->data() + to->size()) {
      return warn("rewind takes an instant, \"to\": picoseconds as a decimal string");
    }
    const vb::Picos furthest = std::max(reached_, session_->board().now());
    if (!options_.no_rewind.empty()) return answer(client, ref, options_.no_rewind);
    if (rewind_to_ || catching_up()) return answer(client, ref, "a rewind is under way");
    if (vb::Picos(at) > furthest) {
      return answer(client, ref, "the run has not reached " + vb::format_duration(vb::Picos(at)) + " (it has reached " +
                                     vb::format_duration(furthest) + ")");
    }
    rewind_to_ = vb::Picos(at);
    // The branch as it stands, kept until the run goes on: a fresh board replays what it needs of it.
    if (!rewound_history_) rewound_history_ = inputs_->history();
    rewind_askers_.emplace_back(client, ref);
    return;
  }
  if (*type == "pause" || *type == "resume") {
    if (*type == "resume") branch();
    paused_ = *type == "pause";
    step_to_.reset();
    anchor();
    state_changed_ = true;
    return answer(client, ref, "");
  }
  if (*type == "step") {
    const auto span_text = field("span");
    const auto span = span_text ? vb::parse_duration(*span_text) : std::nullopt;
    if (!span || vb::Picos(*span) == 0) return warn("step takes a span such as \"10ms\"");
    branch();
    paused_ = true;
    step_to_ = session_->board().now() + vb::Picos(*span);
    anchor();
    state_changed_ = true;
    return answer(client, ref, "");
  }
  if (*type == "speed") {
    const auto it = m.find("factor");
    if (it == m.end() || !it->is_number() || !(it->get<double>() >= 0) || it->get<double>() > 1e6) {
      return warn("speed takes a factor from 0 (unpaced) to 1e6");
    }
    speed_ = it->get<double>();
    anchor();
    state_changed_ = true;
    return answer(client, ref, "");
  }
  if (*type == "subscribe") {
    const auto it = m.find("pins");
    if (it == m.end() || !it->is_array()) return warn("subscribe takes a list of pins");
    std::vector<vb::PinId> pins;
    for (const auto& p : *it) {
      const auto pin = p.is_string() ? vb::parse_pin(p.get<std::string>()) : std::nullopt;
      if (!pin) return warn("not a pin name");
      pins.push_back(*pin);
    }
    json levels = json::object();
    for (const auto pin : pins) {
      subscribed_.insert(pin);
      levels[vb::pin_name(pin)] = session_->board().ports.level(pin) ? 1 : 0;
    }
    server_.send(
        client,
        json{{"type", "levels"}, {"ref", ref}, {"at", instant(session_->board().now())}, {"pins", levels}}.dump());
    return;
  }
  // Inputs wait for the next slice boundary; a page makes a few a second, so a flood is refused.
  constexpr std::size_t kMostWaiting = 4096;
  if ((*type == "set" || *type == "control" || *type == "type") && intents_.size() >= kMostWaiting) {
    return answer(client, ref, "too many inputs waiting for the board");
  }
  if (*type == "set") {
    const auto key = field("key"), value = field("value");
    if (!key || !value) return warn("set takes key and value strings");
    intents_.push_back({client, ref, "set", *key, *value, ""});
    return;
  }
  if (*type == "control") {
    const auto part = field("part"), name = field("name");
    const auto value = field("value").value_or("");
    if (!part || !name) return warn("control takes part and name strings");
    intents_.push_back({client, ref, "control", *part, *name, value});
    return;
  }
  if (*type == "type") {
    const auto t = field("text");
    const auto bytes = t ? text_bytes(*t) : std::nullopt;
    if (!bytes) return warn("type takes a text of characters 0 to 255");
    if (session_->console() == nullptr) return answer(client, ref, "the program has no console");
    intents_.push_back({client, ref, "type", *bytes, "", ""});
    return;
  }
  warn("unknown type '" + type->substr(0, 20) + "'");
}

void LiveBoard::apply(const Intent& i) {
  const vb::Picos now = session_->board().now();
  // What a rewind replays is held in memory: a page makes a few inputs a second, so this is a flood.
  constexpr std::size_t kMostHistory = 16u << 20;
  if (history_bytes_ + i.a.size() + i.b.size() + i.c.size() > kMostHistory) {
    return answer(i.client, i.ref, "the journal of this run's inputs holds 16 MB already");
  }
  try {
    // An input made where the page rewound to goes on from there: a new branch.
    branch();
    if (i.kind == "set") {
      inputs_->apply(JournalEntry::set(now, i.a, i.b));
    } else if (i.kind == "control") {
      inputs_->apply(JournalEntry::control_of(now, i.a, i.b, i.c));
    } else if (i.kind == "type") {
      // Typed before the program listens, the bytes wait for its receiver, as typed at the terminal.
      if (inputs_->waiting() + i.a.size() > kConsoleTail)
        throw UsageError("64 KB typed already wait for the program's receiver");
      inputs_->type(i.a);
    }
    history_bytes_ += i.a.size() + i.b.size() + i.c.size();
    answer(i.client, i.ref, "");
  } catch (const UsageError& e) {
    answer(i.client, i.ref, e.what());
  }
}

void LiveBoard::between_slices() {
  if (catching_up()) {
    if (session_->board().now() >= *hold_at_) rewound();
    return;
  }
  server_.poll();
  for (const auto& i : intents_) {
    if (rewind_to_) {
      answer(i.client, i.ref, "the board was rewound before it took effect");
    } else {
      apply(i);
    }
  }
  intents_.clear();
  if (rewind_to_) return;
  if (!branch_at_) reached_ = std::max(reached_, session_->board().now());
  const auto wall = Clock::now();
  if (state_changed_ || wall - last_flush_ >= kFrame || (step_to_ && session_->board().now() >= *step_to_)) flush();
}

void LiveBoard::flush() {
  if (session_ == nullptr) return;  // between two boards: nothing to show
  const auto wall = Clock::now();
  const vb::Picos now = session_->board().now();
  if (step_to_ && now >= *step_to_) {
    step_to_.reset();
    state_changed_ = true;
  }
  const double wall_span = std::chrono::duration<double>(wall - rate_wall_).count();
  if (wall_span >= 0.5) {
    rate_ = static_cast<double>(now - rate_virtual_) / 1e12 / wall_span;
    rate_wall_ = wall;
    rate_virtual_ = now;
  }
  last_flush_ = wall;
  const bool watched = server_.clients() > 0 || recording_.has_value();
  if (!watched) {
    edges_.clear();
    volts_.clear();
    edges_dropped_ = 0;
    console_pending_.clear();
    state_changed_ = false;
    return;
  }
  json events = json::array();
  for (const auto& e : edges_) {
    events.push_back({{"t", instant(e.when)}, {"k", "pin"}, {"pin", vb::pin_name(e.pin)}, {"v", e.level ? 1 : 0}});
  }
  edges_.clear();
  for (const auto& c : volts_) {
    events.push_back({{"t", instant(c.when)}, {"k", "volts"}, {"pin", vb::pin_name(c.pin)}, {"v", c.volts}});
  }
  volts_.clear();
  if (edges_dropped_ > 0) {
    json levels = json::object();
    for (const auto pin : subscribed_) levels[vb::pin_name(pin)] = session_->board().ports.level(pin) ? 1 : 0;
    events.push_back({{"t", instant(now)}, {"k", "dropped"}, {"edges", edges_dropped_}, {"pins", std::move(levels)}});
    edges_dropped_ = 0;
  }
  if (!console_pending_.empty()) {
    events.push_back({{"t", instant(console_since_)}, {"k", "console"}, {"data", byte_text(console_pending_)}});
    console_pending_.clear();
  }
  for (const auto* part : session_->parts()) {
    json state = part_state(*part);
    std::string text = state.dump();
    auto& last = part_state_[part->id()];
    if (text != last) {
      const auto latched = state.find("latched");
      const std::string t = latched != state.end() ? latched->get<std::string>() : instant(now);
      events.push_back({{"t", t}, {"k", "part"}, {"id", part->id()}, {"state", std::move(state)}});
      last = std::move(text);
    }
    if (is_phone(*part)) {
      const std::string* got = part->received_bytes();
      auto& sent = phone_sent_[part->id()];
      if (got != nullptr && got->size() > sent) {
        events.push_back(
            {{"t", instant(now)}, {"k", "phone"}, {"id", part->id()}, {"data", byte_text(got->substr(sent))}});
        sent = got->size();
      } else if (got != nullptr && got->size() < sent) {
        sent = got->size();  // a power-on cleared it
      }
    }
  }
  json globals = json::object();
  for (const auto& g : session_->manifest().globals) {
    std::string value = session_->watch(g.name);
    auto& last = globals_sent_[g.name];
    if (value != last) globals[g.name] = value;
    last = std::move(value);
  }
  if (!globals.empty()) events.push_back({{"t", instant(now)}, {"k", "globals"}, {"values", std::move(globals)}});
  json batch{{"type", "events"}, {"now", instant(now)}, {"reached", instant(std::max(reached_, now))},
             {"paused", paused_ && !step_to_},
             {"speed", speed_},  {"rate", rate_},       {"events", std::move(events)}};
  state_changed_ = false;
  emit(batch.dump());
  server_.poll();
}

void LiveBoard::anchor() {
  wall_anchor_ = Clock::now();
  virtual_anchor_ = session_->board().now();
}

vb::Picos LiveBoard::limit(vb::Picos wanted) const {
  if (step_to_) return std::min(wanted, *step_to_);
  if (paused_) return session_->board().now();
  return wanted;
}

void LiveBoard::hold_while_paused(const std::atomic<bool>& give_up) {
  while (paused_ && !step_to_ && !give_up && !rewind_to_) {
    server_.wait_until(Clock::now() + std::chrono::milliseconds(20));
    between_slices();
  }
}

void LiveBoard::pace() {
  // A step runs as fast as the host goes: it is over when it is over.
  if (catching_up()) return;
  if (speed_ <= 0 || paused_) return server_.poll();
  const double ahead = static_cast<double>(session_->board().now() - virtual_anchor_) / 1e12 / speed_;
  const auto due = wall_anchor_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ahead));
  // A frame that falls due while the run waits for the wall clock goes out on time.
  while (last_flush_ + kFrame < due && !rewind_to_) {
    server_.wait_until(last_flush_ + kFrame);
    flush();
  }
  if (due > Clock::now())
    server_.wait_until(due);
  else
    server_.poll();
}

std::string LiveBoard::finish() {
  for (const auto& i : intents_) answer(i.client, i.ref, "the run has ended");
  intents_.clear();
  state_changed_ = true;
  flush();
  // What is still queued for the page goes out now, as far as the clients take it within a moment.
  const auto give_up = Clock::now() + std::chrono::milliseconds(100);
  while (server_.queued() > 0 && Clock::now() < give_up)
    server_.wait_until(Clock::now() + std::chrono::milliseconds(2));
  if (const auto behind = server_.fell_behind(); behind > 0) {
    std::cerr << "[vboard] web: a client fell behind " << behind << (behind == 1 ? " time" : " times")
              << " and was sent a fresh snapshot each time it caught up\n";
  }
  branch();
  if (recording_) {
    if (const int error = recording_->commit(); error != 0) return recording_->failure(error);
  }
  return "";
}

}  // namespace vboard::web
