#include "cli/session.hpp"
#include "cli/global_layout.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "board/ctsu.hpp"
#include "board/dac.hpp"
#include "board/sci.hpp"
#include "board/wiring.hpp"
#include "kit/sim/sim.hpp"

#include "parts/analog_inputs.hpp"
#include "parts/line_fault.hpp"
#include "parts/registry.hpp"
#include "parts/touch_pad.hpp"

namespace vboard {

namespace {

// Images stay loaded for the life of the process: the first load's RAM is the reset state.
std::map<std::string, std::unique_ptr<kit::sim::ProgramImage>>& loaded_images() {
  static std::map<std::string, std::unique_ptr<kit::sim::ProgramImage>> loaded;
  return loaded;
}

kit::sim::ProgramImage& load_image(const std::string& path) {
  auto& slot = loaded_images()[path];
  if (!slot) slot = std::make_unique<kit::sim::ProgramImage>(path);
  return *slot;
}

bool session_active = false;

// A part the board owns and resets with everything else.
struct OwnedPart : vb::Device {
  explicit OwnedPart(std::unique_ptr<vb::Part> p) : part(std::move(p)) {}
  void reset() override { part->reset(); }
  std::unique_ptr<vb::Part> part;
};

}  // namespace

void flush_image_coverage() {
  for (auto& [path, image] : loaded_images()) image->flush_coverage();
}

std::string program_image_path(const std::string& program) { return program_dir() + "/libfw_" + program + ".so"; }

std::string unescape(std::string_view text) {
  std::string problem;
  auto bytes = vb::decode_escapes(text, problem);
  if (!bytes) throw UsageError(problem);
  return *bytes;
}

std::optional<vb::Drive> parse_drive(std::string_view text, bool allow_float) {
  if (text == "high" || text == "1" || text == "HIGH") return vb::Drive::High;
  if (text == "low" || text == "0" || text == "LOW") return vb::Drive::Low;
  if (allow_float && (text == "float" || text == "none" || text == "open")) return vb::Drive::Float;
  return std::nullopt;
}

Session::Session(const std::string& program, const std::string& image_path) : manifest_(load_manifest(program)) {
  const std::string path = image_path.empty() ? program_image_path(program) : image_path;
  if (!std::filesystem::exists(path)) {
    throw UsageError("program '" + program + "' is not built (no " + path + ")");
  }
  if (session_active) throw std::logic_error("one program runs at a time in a process");
  try {
    image_ = &load_image(path);
  } catch (const std::runtime_error& e) {
    throw UsageError(e.what());
  }
  session_active = true;
  board_ = std::make_unique<vb::Machine>();
  board_->ports.enable_trace(true);
  board_->stack_budget = manifest_.stack;
  board_->heap_size = manifest_.heap;
  try {
    for (const auto& entry : manifest_.parts) build_part(entry);
  } catch (const vb::PartError& e) {
    session_active = false;
    throw UsageError("manifest of " + program + ": " + e.what());
  }
  board_->ports.on_any_change = [this](vb::PinId, bool) { notify_change(); };
  kit::sim::attach(*board_, *image_);
}

Session::~Session() {
  board_->cpu.power_off();
  kit::sim::detach();
  session_active = false;
}

vb::PartContext Session::context() {
  return vb::PartContext(board_->scheduler, board_->ports, [this] { notify_change(); });
}

void Session::build_part(const PartEntry& entry) {
  vb::PartSetup setup{context(), entry.id, {}};
  for (const auto& p : entry.pins) setup.wires.push_back({p.role, p.pin, p.pull_up});
  auto made = vb::make_part(entry.type, setup);
  for (const auto& [param, value] : entry.set) made->set(param, value);
  vb::Part* part = board_->add<OwnedPart>(std::move(made)).part.get();
  parts_.push_back(part);
  if (auto* led = dynamic_cast<vb::Led*>(part)) leds_.push_back(led);
  if (auto* sw = dynamic_cast<vb::Switch*>(part)) inputs_[sw->pin()] = sw;
  if (auto* inputs = dynamic_cast<vb::AnalogInputs*>(part)) {
    inputs->converter = [this](const vb::AdcErrors& e) { board_->adc().set_errors(e); };
    inputs->errors_changed();
  }
  if (auto* pads = dynamic_cast<vb::TouchPads*>(part)) {
    for (auto& pad : pads->pads()) board_->ctsu().attach(pad->pin(), *pad);
  }
  if (auto* term = dynamic_cast<vb::SerialTerminal*>(part); term != nullptr && entry.at == "console") console_ = term;
}

vb::Part* Session::part(std::string_view id) const {
  for (auto* p : parts_) {
    if (p->id() == id) return p;
  }
  return nullptr;
}

std::vector<std::pair<std::string, std::uint64_t>> Session::faults_injected() const {
  std::vector<std::pair<std::string, std::uint64_t>> fired;
  for (int channel = 0; channel < vb::kSciChannels; ++channel) {
    const vb::Sci* sci = board_->sci(channel);
    if (sci != nullptr && sci->faults_injected() != 0) fired.emplace_back("SCI" + std::to_string(channel), sci->faults_injected());
  }
  if (board_->ctsu().faults_injected() != 0) fired.emplace_back("CTSU", board_->ctsu().faults_injected());
  if (board_->adc().faults_injected() != 0) fired.emplace_back("ADC", board_->adc().faults_injected());
  for (const auto* p : parts_) {
    if (p->faults_injected() != 0) fired.emplace_back(p->id(), p->faults_injected());
  }
  return fired;
}

bool Session::console_receiving() const {
  const vb::Sci* sci = board_->sci(vb::wiring::console_sci());
  return console_ != nullptr && sci != nullptr && sci->receiving();
}

vb::Switch& Session::input(vb::PinId pin) {
  auto& sw = inputs_[pin];
  if (sw == nullptr) sw = &board_->add<vb::Switch>(context(), vb::pin_name(pin), pin);
  return *sw;
}

namespace {

// A fault on serial channel `sci` at `when`, told on standard error as it fires.
void schedule_serial_fault(vb::Machine& board, vb::Sci& sci, vb::Picos when, std::string_view kind) {
  static constexpr std::string_view kinds[] = {"hang", "framing", "parity", "overrun", "break"};
  const auto* k = std::find(std::begin(kinds), std::end(kinds), kind);
  if (k == std::end(kinds)) {
    throw UsageError("bad fault '" + std::string(kind) + "' for SCI" + std::to_string(sci.channel()) +
                     " (hang, framing, parity, overrun or break)");
  }
  auto say = [&board](const std::string& what) { vb::tell_at(board.now(), what); };
  sci.on_fault = say;
  const auto index = static_cast<std::size_t>(k - std::begin(kinds));
  board.scheduler.at(std::max(when, board.now()), [&sci, index, say] {
    const std::string name = "SCI" + std::to_string(sci.channel());
    if (index == 0) {
      sci.lose_next_transmit_end();
      return;
    }
    const auto error = static_cast<vb::ReceiveError>(index - 1);
    const std::string what = std::string(kinds[index]) + (index == 4 ? "" : " error");
    say(name + " receiver: " + what + (sci.inject(error) ? "" : " (receiver off: nothing seen)"));
  });
}

}  // namespace

// A value of the form [TIME:]WHAT: the virtual instant (now without one) and what.
std::pair<vb::Picos, std::string_view> Session::timed_value(std::string_view key, std::string_view value) const {
  const auto colon = value.find(':');
  if (colon == std::string_view::npos) return {board_->now(), value};
  const auto t = vb::parse_duration(value.substr(0, colon));
  if (!t) throw UsageError("bad time '" + std::string(value.substr(0, colon)) + "' for " + std::string(key));
  return {*t, value.substr(colon + 1)};
}

void Session::set(std::string_view key, std::string_view value) {
  if (key.starts_with("sci") && key.ends_with(".fault")) {
    const auto number = key.substr(3, key.size() - 3 - 6);
    vb::Sci* sci = nullptr;
    if (number == "0" || number == "9") sci = board_->sci(number == "0" ? 0 : 9);
    if (sci == nullptr) throw UsageError("no serial channel '" + std::string(key.substr(0, key.size() - 6)) + "' (sci0, sci9)");
    const auto [when, kind] = timed_value(key, value);
    schedule_serial_fault(*board_, *sci, when, kind);
    return;
  }
  if (key == "dac.settling") {
    try {
      board_->dac().set_settling(vb::Value(value).duration());
    } catch (const vb::BadValue& e) {
      throw UsageError("bad value '" + std::string(value) + "' for dac.settling: it takes " + e.takes);
    }
    return;
  }
  if (key == "ctsu.fault") {
    // The capacitive sensing unit's next scan from that virtual instant (or now) ends with the fault;
    // "overflow*3": the next three scans do.
    const auto [when, what] = timed_value(key, value);
    const auto star = what.find('*');
    const std::string_view kind = what.substr(0, star);
    unsigned scans = 1;
    if (star != std::string_view::npos) {
      const auto times = what.substr(star + 1);
      const auto [end, ec] = std::from_chars(times.data(), times.data() + times.size(), scans);
      if (times.empty() || ec != std::errc{} || end != times.data() + times.size() || scans == 0 || scans > 100000) {
        throw UsageError("bad count '" + std::string(times) + "' for ctsu.fault (scans from 1 to 100000, as overflow*3)");
      }
    }
    if (kind != "icomp" && kind != "overflow") {
      throw UsageError("bad fault '" + std::string(kind) + "' for ctsu.fault (icomp or overflow, with *SCANS for several)");
    }
    vb::Ctsu& unit = board_->ctsu();
    const bool icomp = kind == "icomp";
    board_->scheduler.at(std::max(when, board_->now()), [&unit, icomp, scans] {
      if (icomp) {
        unit.inject_icomp(scans);
      } else {
        unit.inject_overflow(scans);
      }
    });
    return;
  }
  if (key.substr(0, 4) == "pin.") {
    const auto pin = vb::parse_pin(key.substr(4));
    if (!pin) throw UsageError("no pin '" + std::string(key.substr(4)) + "' on this board (pins are P000 to PB15)");
    if (value.substr(0, 7) == "bounce:") {
      const auto d = parse_drive(value.substr(7), false);
      if (!d) throw UsageError("bad level '" + std::string(value.substr(7)) + "' for " + std::string(key) + " (high or low)");
      auto& sw = input(*pin);
      sw.bounce(*d, sw.bounce_edges(), sw.bounce_spacing());
      return;
    }
    const auto d = parse_drive(value, true);
    if (!d) {
      throw UsageError("bad value '" + std::string(value) + "' for " + std::string(key) +
                       " (high, low, float or bounce:high|low)");
    }
    input(*pin).drive(*d);
    notify_change();
    return;
  }
  const auto dot = key.find('.');
  vb::Part* p = dot == std::string_view::npos ? nullptr : part(key.substr(0, dot));
  if (p == nullptr) {
    throw UsageError("unknown parameter '" + std::string(key) + "' (./vboard list " + manifest_.name + " names them)");
  }
  try {
    p->set(key.substr(dot + 1), value);
  } catch (const vb::PartError& e) {
    throw UsageError(e.what());
  }
  notify_change();
}

void Session::control(std::string_view part_id, std::string_view name, std::string_view value) {
  vb::Part* p = part(part_id);
  if (p == nullptr) {
    throw UsageError("no part '" + std::string(part_id) + "' in " + manifest_.name + " (./vboard list " +
                     manifest_.name + " names them)");
  }
  try {
    p->control(name, value);
  } catch (const vb::PartError& e) {
    throw UsageError(e.what());
  }
  notify_change();
}

void Session::start() {
  // Nothing runs until the first run_until, so parameters set right after this hold from the first instant.
  board_->power_on(kit::sim::reset_handler);
}

void Session::run_until(vb::Picos t) {
  condition_ = nullptr;
  while (board_->now() < t) {
    board_->run_until(t);
    if (board_->stopped_early()) break;
  }
}

bool Session::run_until_condition(vb::Picos t, std::function<bool()> condition, vb::Picos poll) {
  if (condition()) return true;
  condition_ = std::move(condition);
  bool met = false;
  while (board_->now() < t) {
    board_->run_until(poll == vb::kNever ? t : std::min(t, board_->now() + poll));
    if (condition_ && condition_()) {
      met = true;
      break;
    }
    if (board_->stopped_early() && board_->now() < t) {
      // A breakpoint with the stop policy ends the wait as well.
      break;
    }
  }
  condition_ = nullptr;
  return met;
}

void Session::notify_change() {
  if (condition_ && vb::Cpu::current() == &board_->cpu && condition_()) board_->cpu.request_stop();
}

namespace {

std::size_t size_of(VarType type) {
  switch (type) {
    case VarType::U8:
    case VarType::I8:
    case VarType::Bool:
    case VarType::Level: return 1;
    case VarType::U16:
    case VarType::I16: return 2;
    case VarType::U32:
    case VarType::I32:
    case VarType::F32: return 4;
    case VarType::U64:
    case VarType::F64: return 8;
  }
  return 0;
}

// One value of `type` at `p`, as text and as a number.
std::pair<std::string, double> scalar_at(VarType type, const void* p) {
  char buf[64];
  double number = 0;
  auto as = [p](auto tag) {
    decltype(tag) v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  switch (type) {
    case VarType::U8: number = as(std::uint8_t{}); break;
    case VarType::I8: number = as(std::int8_t{}); break;
    case VarType::U16: number = as(std::uint16_t{}); break;
    case VarType::I16: number = as(std::int16_t{}); break;
    case VarType::U32: number = as(std::uint32_t{}); break;
    case VarType::I32: number = as(std::int32_t{}); break;
    case VarType::U64: number = static_cast<double>(as(std::uint64_t{})); break;
    case VarType::F32: number = as(float{}); break;
    case VarType::F64: number = as(double{}); break;
    case VarType::Bool: number = as(std::uint8_t{}) != 0 ? 1 : 0; break;
    case VarType::Level: number = as(std::uint8_t{}); break;
  }
  if (type == VarType::U64) {
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(as(std::uint64_t{})));
  } else if (type == VarType::F32 || type == VarType::F64) {
    std::snprintf(buf, sizeof buf, "%.9g", number);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f", number);
  }
  return {buf, number};
}

// What has no type of a value to show (a pointer, a nested structure): its bytes, most significant first.
std::string bytes_at(const std::uint8_t* p, std::size_t size) {
  std::string out = "0x";
  for (std::size_t i = size; i-- > 0;) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", p[i]);
    out += hex;
  }
  return out;
}

// A pointer by what it points at, the same in every run: null, or the symbol and offset ("&ble_ctrl",
// "&buf+0x4"); host addresses differ from run to run.
std::string pointer_at(const std::uint8_t* p) {
  const void* target = nullptr;
  std::memcpy(&target, p, sizeof target);
  if (target == nullptr) return "NULL";
  Dl_info info{};
  if (dladdr(target, &info) == 0 || info.dli_sname == nullptr) return "(pointer)";
  const auto offset = static_cast<const char*>(target) - static_cast<const char*>(info.dli_saddr);
  char more[32] = "";
  if (offset != 0) std::snprintf(more, sizeof more, "+0x%tx", offset);
  return "&" + std::string(info.dli_sname) + more;
}

// A field's elements in its type: one value, or "[a, b]" for an array.
std::string field_text(const GlobalLayout::Field& f, const std::uint8_t* base) {
  std::string out;
  for (std::size_t i = 0; i < f.count; ++i) {
    const std::uint8_t* p = base + f.offset + i * f.size;
    std::string value;
    if (f.pointer && f.size == sizeof(void*)) {
      value = pointer_at(p);
    } else if (f.type && size_of(*f.type) == f.size) {
      value = scalar_at(*f.type, p).first;
    } else {
      value = bytes_at(p, f.size);
    }
    out += (i == 0 ? "" : ", ") + value;
  }
  return f.count > 1 ? "[" + out + "]" : out;
}

}  // namespace

Session::Value Session::read(std::string_view name) const {
  if (auto pin = vb::parse_pin(name)) {
    const bool level = board_->ports.level(*pin);
    return {level ? "1" : "0", level ? 1.0 : 0.0, true};
  }
  const auto sym = image_->symbol(std::string(name));
  if (!sym) throw UsageError("no global '" + std::string(name) + "' in " + manifest_.name);
  if (const VarSpec* spec = manifest_.global(name)) {
    auto [text, number] = scalar_at(spec->type, sym->address);
    return {text, number, true};
  }
  // Not in the manifest: the image's debug information says what it is, where it has any.
  const auto* base = static_cast<const std::uint8_t*>(sym->address);
  if (auto layout = global_layout(image_->path(), std::string(name))) {
    if (layout->structure) {
      std::string out;
      for (const auto& f : layout->fields) {
        if (f.offset + f.size * f.count > sym->size) continue;
        out += (out.empty() ? "" : ", ") + f.name + "=" + field_text(f, base);
      }
      return {"{" + out + "}", 0, false};
    }
    auto f = layout->fields.front();
    if (f.count > 1 && sym->size % f.count == 0) {
      f.size = sym->size / f.count;
      return {field_text(f, base), 0, false};
    }
    if (f.count == 1 && f.type && size_of(*f.type) == sym->size) {
      auto [text, number] = scalar_at(*f.type, base);
      return {text, number, true};
    }
  }
  VarType type = VarType::I32;
  switch (sym->size) {
    case 1: type = VarType::U8; break;
    case 2: type = VarType::U16; break;
    case 4: type = VarType::I32; break;
    case 8: type = VarType::F64; break;
    default:
      throw UsageError("global '" + std::string(name) + "' is " + std::to_string(sym->size) +
                       " bytes, and the program's debug information does not say what it holds");
  }
  auto [text, number] = scalar_at(type, base);
  return {text, number, true};
}

std::string Session::watch(std::string_view name) const { return read(name).text; }
double Session::numeric(std::string_view name) const {
  const Value v = read(name);
  if (!v.scalar) {
    throw UsageError("global '" + std::string(name) + "' holds several values (" + v.text + "): it has no one number");
  }
  return v.number;
}

}  // namespace vboard
