#include "cli/web/live_board.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cli/usage.hpp"
#include "parts/analog_inputs.hpp"
#include "parts/ble_module.hpp"
#include "parts/led.hpp"
#include "parts/oled_panel.hpp"
#include "parts/switch.hpp"
#include "parts/touch_pad.hpp"
#include "parts/ws2812_chain.hpp"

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

std::string colour(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", rgb & 0xFFFFFF);
  return text;
}

// What a part shows and holds now, as the page draws it.
json part_state(const vb::Part& part) {
  json s{{"status", part.status()}};
  if (const auto* led = dynamic_cast<const vb::Led*>(&part)) {
    s["pin"] = vb::pin_name(led->pin());
    s["lit"] = led->lit();
  } else if (const auto* sw = dynamic_cast<const vb::Switch*>(&part)) {
    s["pin"] = vb::pin_name(sw->pin());
    s["pressed"] = sw->pressed();
  } else if (const auto* pads = dynamic_cast<const vb::TouchPads*>(&part)) {
    json list = json::array();
    for (const auto& pad : pads->pads()) {
      list.push_back({{"pin", vb::pin_name(pad->pin())}, {"touched", pad->touched()}, {"count", pad->last_count()}});
    }
    s["pads"] = std::move(list);
  } else if (const auto* analog = dynamic_cast<const vb::AnalogInputs*>(&part)) {
    json volts = json::array();
    for (int ch = 0; ch < vb::AnalogInputs::kChannels; ++ch) volts.push_back(analog->volts(ch));
    s["volts"] = std::move(volts);
    s["max"] = vb::AnalogInputs::kMaxVolts;
  } else if (const auto* panel = dynamic_cast<const vb::OledPanel*>(&part)) {
    // The pixels as the glass shows them, packed as the controller's memory is: 8 pages of 128 columns,
    // bit 0 the top row of its page.
    std::array<std::uint8_t, vb::OledPanel::kColumns * vb::OledPanel::kPages> frame{};
    int lit_x = -1, lit_y = -1;
    for (int y = 0; y < vb::OledPanel::kRows; ++y) {
      for (int x = 0; x < vb::OledPanel::kColumns; ++x) {
        if (!panel->lit(x, y)) continue;
        frame[static_cast<std::size_t>(y / 8) * vb::OledPanel::kColumns + x] |=
            static_cast<std::uint8_t>(1u << (y % 8));
        if (lit_x < 0) lit_x = x, lit_y = y;
      }
    }
    s["frame"] = base64(frame.data(), frame.size());
    // Its look, read off its own picture, so the page draws the very picture --screenshot writes.
    const vb::Picture picture = panel->picture();
    constexpr int scale = vb::OledPanel::kPictureScale, border = vb::OledPanel::kPictureBorder;
    s["scale"] = scale;
    s["border"] = border;
    s["bezel"] = colour(picture.at(0, 0));
    s["glass"] = colour(picture.at(border + scale - 1, border));
    s["on"] = lit_x < 0 ? colour(0xFFFFFF) : colour(picture.at(border + lit_x * scale, border + lit_y * scale));
  } else if (const auto* chain = dynamic_cast<const vb::Ws2812Chain*>(&part)) {
    json raw = json::array(), shown = json::array();
    for (const auto c : chain->colours()) {
      raw.push_back(colour(c));
      shown.push_back(colour(vb::Ws2812Chain::glow(c)));
    }
    s["pin"] = vb::pin_name(chain->din());
    s["colours"] = std::move(raw);
    s["shown"] = std::move(shown);
    s["latches"] = chain->latches();
    s["latched"] = instant(chain->last_latch());
  } else if (const auto* module = dynamic_cast<const vb::BleModule*>(&part)) {
    s["booted"] = module->booted();
    s["present"] = module->present();
    s["connected"] = module->phone_connected();
    s["baud"] = module->baud();
  } else if (const auto* phone = dynamic_cast<const vb::Phone*>(&part)) {
    const vb::BleModule* m = phone->module();
    s["module"] = m != nullptr ? m->id() : "";
    s["connected"] = m != nullptr && m->phone_connected();
  }
  return s;
}

std::string part_kind(const vb::Part& part) { return std::string(part.type_name()); }

}  // namespace

LiveBoard::LiveBoard(Session& session, InputQueue& inputs, const LiveOptions& options)
    : session_(session),
      inputs_(inputs),
      options_(options),
      server_(options.server, [&session](const std::string& line) { session.board().warn(line); }),
      paused_(options.start_paused),
      speed_(options.speed) {
  // The recording is opened after the server has its port: a run that cannot serve changes no file.
  if (!options.web_record.empty()) recording_.emplace("web recording", options.web_record);
  // The page shows the LEDs and switches as they change, at their instants; other pins on request.
  for (const auto* led : session.leds()) subscribed_.insert(led->pin());
  for (const auto* part : session.parts()) {
    if (const auto* sw = dynamic_cast<const vb::Switch*>(part)) subscribed_.insert(sw->pin());
  }
  session.board().ports.add_recorder(*this);
  if (auto* term = session.console()) {
    auto previous = term->on_byte;
    term->on_byte = [this, previous](std::uint8_t b) {
      if (console_pending_.empty()) console_since_ = session_.board().now();
      if (console_pending_.size() < kConsoleTail) console_pending_.push_back(static_cast<char>(b));
      console_tail_.push_back(static_cast<char>(b));
      if (console_tail_.size() > 2 * kConsoleTail) console_tail_.erase(0, console_tail_.size() - kConsoleTail);
      if (previous) previous(b);
    };
  }
  server_.on_open = [this](ClientId client) { send_snapshot(client); };
  server_.on_message = [this](ClientId client, std::string_view text) { message(client, text); };
  for (const auto* part : session.parts()) part_state_[part->id()] = part_state(*part).dump();
  anchor();
  last_flush_ = Clock::now();
  rate_wall_ = last_flush_;
  if (recording_) emit(snapshot());
}

LiveBoard::~LiveBoard() { session_.board().ports.remove_recorder(*this); }

void LiveBoard::record(const vb::PinChange& change) {
  if (!subscribed_.contains(change.pin)) return;
  if (edges_.size() < kMostEdges) {
    edges_.push_back(change);
  } else {
    ++edges_dropped_;
  }
}

std::string LiveBoard::snapshot() const {
  const auto& m = session_.manifest();
  json parts = json::array();
  for (const auto* part : session_.parts()) {
    json p{{"id", part->id()}, {"type", part_kind(*part)}, {"state", part_state(*part)}};
    json params = json::array(), controls = json::array();
    for (const auto& d : part->type().params)
      params.push_back({{"name", d.name}, {"unit", d.unit}, {"meaning", d.meaning}});
    for (const auto& d : part->type().controls) {
      controls.push_back({{"name", d.name}, {"argument", d.argument}, {"meaning", d.meaning}});
    }
    p["params"] = std::move(params);
    p["controls"] = std::move(controls);
    if (const auto* phone = dynamic_cast<const vb::Phone*>(part)) {
      const std::string* got = phone->received_bytes();
      const std::string tail =
          got == nullptr ? "" : got->substr(got->size() > kPhoneTail ? got->size() - kPhoneTail : 0);
      p["received"] = byte_text(tail);
    }
    parts.push_back(std::move(p));
  }
  json pins = json::object();
  for (const auto pin : subscribed_) pins[vb::pin_name(pin)] = session_.board().ports.level(pin) ? 1 : 0;
  json globals = json::array();
  for (const auto& g : m.globals) {
    globals.push_back(
        {{"name", g.name}, {"type", type_name(g.type)}, {"meaning", g.meaning}, {"value", session_.watch(g.name)}});
  }
  const std::string tail =
      console_tail_.size() > kConsoleTail ? console_tail_.substr(console_tail_.size() - kConsoleTail) : console_tail_;
  json s{{"type", "snapshot"},
         {"program", m.name},
         {"summary", m.summary},
         {"now", instant(session_.board().now())},
         {"paused", paused_},
         {"speed", speed_},
         {"console", session_.console() != nullptr ? json(byte_text(tail)) : json(nullptr)},
         {"pins", std::move(pins)},
         {"parts", std::move(parts)},
         {"globals", std::move(globals)}};
  return s.dump();
}

void LiveBoard::send_snapshot(ClientId client) { server_.send(client, snapshot()); }

void LiveBoard::emit(const std::string& message) {
  server_.broadcast(message);
  if (recording_) recording_->stream() << message << '\n';
}

void LiveBoard::answer(ClientId client, std::int64_t ref, const std::string& error) {
  json a{{"type", error.empty() ? "applied" : "refused"}, {"ref", ref}, {"at", instant(session_.board().now())}};
  if (!error.empty()) a["error"] = error;
  server_.send(client, a.dump());
}

// A message from the page. Controls of the run (pause, step, speed, subscribe) take effect at once;
// inputs to the board wait for the slice boundary. Anything malformed is ignored with one warning.
void LiveBoard::message(ClientId client, std::string_view text) {
  const auto warn = [&](const std::string& why) {
    std::string shown(text.substr(0, 80));
    for (auto& c : shown) {
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    }
    session_.board().warn("web: message ignored (" + why + "): " + shown + (text.size() > 80 ? "..." : ""));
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
  if (*type == "pause" || *type == "resume") {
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
    paused_ = true;
    step_to_ = session_.board().now() + vb::Picos(*span);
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
      levels[vb::pin_name(pin)] = session_.board().ports.level(pin) ? 1 : 0;
    }
    server_.send(
        client,
        json{{"type", "levels"}, {"ref", ref}, {"at", instant(session_.board().now())}, {"pins", levels}}.dump());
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
    if (session_.console() == nullptr) return answer(client, ref, "the program has no console");
    intents_.push_back({client, ref, "type", *bytes, "", ""});
    return;
  }
  warn("unknown type '" + type->substr(0, 20) + "'");
}

void LiveBoard::apply(const Intent& i) {
  const vb::Picos now = session_.board().now();
  try {
    if (i.kind == "set") {
      inputs_.apply(JournalEntry::set(now, i.a, i.b));
    } else if (i.kind == "control") {
      inputs_.apply(JournalEntry::control_of(now, i.a, i.b, i.c));
    } else if (i.kind == "type") {
      // Typed before the program listens, the bytes wait for its receiver, as typed at the terminal.
      if (inputs_.waiting() + i.a.size() > kConsoleTail)
        throw UsageError("64 KB typed already wait for the program's receiver");
      inputs_.type(i.a);
    }
    answer(i.client, i.ref, "");
  } catch (const UsageError& e) {
    answer(i.client, i.ref, e.what());
  }
}

void LiveBoard::between_slices() {
  server_.poll();
  for (const auto& i : intents_) apply(i);
  intents_.clear();
  const auto wall = Clock::now();
  if (state_changed_ || wall - last_flush_ >= kFrame || (step_to_ && session_.board().now() >= *step_to_)) flush();
}

void LiveBoard::flush() {
  const auto wall = Clock::now();
  const vb::Picos now = session_.board().now();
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
  if (edges_dropped_ > 0) {
    json levels = json::object();
    for (const auto pin : subscribed_) levels[vb::pin_name(pin)] = session_.board().ports.level(pin) ? 1 : 0;
    events.push_back({{"t", instant(now)}, {"k", "dropped"}, {"edges", edges_dropped_}, {"pins", std::move(levels)}});
    edges_dropped_ = 0;
  }
  if (!console_pending_.empty()) {
    events.push_back({{"t", instant(console_since_)}, {"k", "console"}, {"data", byte_text(console_pending_)}});
    console_pending_.clear();
  }
  for (const auto* part : session_.parts()) {
    json state = part_state(*part);
    std::string text = state.dump();
    auto& last = part_state_[part->id()];
    if (text != last) {
      const auto latched = state.find("latched");
      const std::string t = latched != state.end() ? latched->get<std::string>() : instant(now);
      events.push_back({{"t", t}, {"k", "part"}, {"id", part->id()}, {"state", std::move(state)}});
      last = std::move(text);
    }
    if (const auto* phone = dynamic_cast<const vb::Phone*>(part)) {
      const std::string* got = phone->received_bytes();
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
  for (const auto& g : session_.manifest().globals) {
    std::string value = session_.watch(g.name);
    auto& last = globals_sent_[g.name];
    if (value != last) globals[g.name] = value;
    last = std::move(value);
  }
  if (!globals.empty()) events.push_back({{"t", instant(now)}, {"k", "globals"}, {"values", std::move(globals)}});
  json batch{{"type", "events"}, {"now", instant(now)}, {"paused", paused_ && !step_to_},
             {"speed", speed_},  {"rate", rate_},       {"events", std::move(events)}};
  state_changed_ = false;
  emit(batch.dump());
  server_.poll();
}

void LiveBoard::anchor() {
  wall_anchor_ = Clock::now();
  virtual_anchor_ = session_.board().now();
}

vb::Picos LiveBoard::limit(vb::Picos wanted) const {
  if (step_to_) return std::min(wanted, *step_to_);
  if (paused_) return session_.board().now();
  return wanted;
}

void LiveBoard::hold_while_paused(const std::atomic<bool>& give_up) {
  while (paused_ && !step_to_ && !give_up) {
    server_.wait_until(Clock::now() + std::chrono::milliseconds(20));
    between_slices();
  }
}

void LiveBoard::pace() {
  // A step runs as fast as the host goes: it is over when it is over.
  if (speed_ <= 0 || paused_) return server_.poll();
  const double ahead = static_cast<double>(session_.board().now() - virtual_anchor_) / 1e12 / speed_;
  const auto due = wall_anchor_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(ahead));
  // A frame that falls due while the run waits for the wall clock goes out on time.
  while (last_flush_ + kFrame < due) {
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
  if (recording_) {
    if (const int error = recording_->commit(); error != 0) return recording_->failure(error);
  }
  return "";
}

}  // namespace vboard::web
