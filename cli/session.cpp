/*
 * Runs one program on a simulated board: it loads the program's image, builds the manifest's parts
 * on a Machine, and lets callers change settings, advance simulated time and read values back. The
 * constructor wires the board and attaches the image, start() then powers it on, and the
 * destructor undoes both. Changes to pins, parts and settings reach notify_change(), which tests
 * the condition of a pending run_until_condition() and can stop the processor early. read()
 * resolves a name as a pin, then as a published value, then as a program global. Loaded images,
 * registered engines and the one-session flag are shared by the whole process.
 */
#include "cli/session.hpp"
#include "cli/global_layout.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "board/adc.hpp"
#include "board/ctsu.hpp"
#include "board/sci.hpp"
#include "board/settings.hpp"
#include "board/wiring.hpp"
#include "kit/sim/sim.hpp"

#include "parts/registry.hpp"

namespace vboard {

namespace {

// Images stay loaded for the life of the process: the first load's RAM is the reset state.
std::map<std::string, std::unique_ptr<kit::sim::ProgramImage>>& loaded_images() {
  static std::map<std::string, std::unique_ptr<kit::sim::ProgramImage>> loaded;
  return loaded;
}

// Loads each path once. If the constructor throws, the slot stays null, so a later call tries
// again.
kit::sim::ProgramImage& load_image(const std::string& path) {
  auto& slot = loaded_images()[path];
  if (!slot) slot = std::make_unique<kit::sim::ProgramImage>(path);
  return *slot;
}

// Set once a session has its image, and cleared by the destructor or when building the parts
// fails.
bool session_active = false;

std::map<std::string, EngineFactory>& engines() {
  // Built on first use, so an engine can register even while other static objects are still being
  // initialised.
  static std::map<std::string, EngineFactory> known;
  return known;
}

// A part the board owns and resets with everything else.
struct OwnedPart : vb::Device {
  explicit OwnedPart(std::unique_ptr<vb::Part> p) : part(std::move(p)) {}
  void reset() override { part->reset(); }
  std::unique_ptr<vb::Part> part;
};

}  // namespace

// Registering a name again replaces its earlier factory.
void register_engine(const std::string& name, EngineFactory factory) { engines()[name] = std::move(factory); }

std::vector<std::string> registered_engines() {
  std::vector<std::string> names;
  for (const auto& [name, factory] : engines()) names.push_back(name);
  return names;
}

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
  return vb::drive_named(text, allow_float);
}

Session::Session(const std::string& program, const std::string& image_path) : manifest_(load_manifest(program)) {
  const std::string path = image_path.empty() ? program_image_path(program) : image_path;
  if (!std::filesystem::exists(path)) {
    throw UsageError("program '" + program + "' is not built (no " + path + ")");
  }
  // Checked after the path, so an unbuilt program is reported first. This is a mistake of the
  // calling code rather than of the user, hence no UsageError.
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
    // A constructor that throws gets no destructor call, so the flag is released by hand; left
    // set, it would refuse every later session in the process.
    session_active = false;
    throw UsageError("manifest of " + program + ": " + e.what());
  }
  board_->ports.on_any_change = [this](vb::PinId, bool) { notify_change(); };
  kit::sim::attach(*board_, *image_);
}

Session::~Session() {
  // The processor goes off before the image is detached, so the program's flow of control ends
  // while its board is still attached.
  board_->cpu.power_off();
  kit::sim::detach();
  session_active = false;
}

// The callbacks capture this session and look up the touch and converter models only when called.
// A part must therefore not use them after the session is gone.
vb::PartContext Session::context() {
  vb::PartContext c(board_->scheduler, board_->ports, [this] { notify_change(); });
  c.attach_electrode = [this](vb::PinId pin, vb::Electrode& e) { board_->ctsu().attach(pin, e); };
  c.converter_errors = [this](const vb::AdcErrors& e) { board_->adc().set_errors(e); };
  return c;
}

// Makes one part, applies the manifest's settings to it and only then adds it to the board. The
// board owns the part; parts_, inputs_ and console_ hold plain pointers into it. As the
// constructor goes through the manifest in order, parts_ keeps that order, which part() and the
// views rely on.
void Session::build_part(const PartEntry& entry) {
  vb::PartSetup setup{context(), entry.id, {}};
  for (const auto& p : entry.pins) setup.wires.push_back({p.role, p.pin, p.pull_up});
  auto made = vb::make_part(entry.type, setup);
  for (const auto& [param, value] : entry.set) made->set(param, value);
  vb::Part* part = board_->add<OwnedPart>(std::move(made)).part.get();
  parts_.push_back(part);
  // By the manifest's type names: a switch drives its pin from outside, the terminal at the console
  // place is the console.
  if (entry.type == vb::Switch::kType && !entry.pins.empty()) inputs_[entry.pins.front().pin] = static_cast<vb::Switch*>(part);
  if (entry.type == vb::SerialTerminal::kType && entry.at == "console") console_ = static_cast<vb::SerialTerminal*>(part);
}

vb::Part* Session::part(std::string_view id) const {
  for (auto* p : parts_) {
    if (p->id() == id) return p;
  }
  return nullptr;
}

// Asks each device for a reading called "faults" and keeps those with a number other than zero; a
// device without such a reading is passed over. Board models come first, under their labels, then
// parts under their ids.
std::vector<std::pair<std::string, std::uint64_t>> Session::faults_injected() const {
  std::vector<std::pair<std::string, std::uint64_t>> fired;
  const auto count = [&fired](const vb::Device& d, const std::string& where) {
    const vb::Readings r = d.readings();
    const vb::Reading* faults = r.find("faults");
    const auto n = faults != nullptr ? vb::reading_number(*faults) : std::nullopt;
    if (n && *n != 0) fired.emplace_back(where, static_cast<std::uint64_t>(*n));
  };
  for (const auto& m : vb::board_models()) {
    if (const vb::Device* d = m.find(*board_, "")) count(*d, m.label);
  }
  for (const auto* p : parts_) count(*p, p->id());
  return fired;
}

bool Session::console_receiving() const {
  const vb::Sci* sci = board_->sci(vb::wiring::console_sci());
  return console_ != nullptr && sci != nullptr && sci->receiving();
}

// Returns the switch that drives a pin. A manifest switch is found by its first pin, as
// build_part() recorded it; for any other pin the lookup inserts a null entry, and a Switch named
// after the pin is made and kept for later calls.
vb::Switch& Session::input(vb::PinId pin) {
  auto& sw = inputs_[pin];
  if (sw == nullptr) sw = &board_->add<vb::Switch>(context(), vb::pin_name(pin), pin);
  return *sw;
}

// Describes pins in the same form as a board model, so that set() can apply a pin's setting along
// the same path as a model's.
const vb::BoardModel& Session::pin_model() {
  static const vb::BoardModel pins{"pin", "", "", &vb::Switch::pin_settings(), {}, {}};
  return pins;
}

// The model named `owner` that declares `param`, with the device it reaches; nulls for none.
std::pair<const vb::BoardModel*, vb::Device*> Session::settable(std::string_view owner, std::string_view param) {
  const vb::BoardModel& pins = pin_model();
  // For this owner the parameter is itself a pin's name: the key "pin.P000" leads to the switch on
  // P000, made if need be.
  if (owner == pins.name) {
    const auto pin = vb::parse_pin(param);
    if (!pin) throw UsageError("no pin '" + std::string(param) + "' on this board (pins are P000 to PB15)");
    return {&pins, &input(*pin)};
  }
  for (const auto& m : vb::board_models()) {
    // The device may be null although the model declares the parameter; set() needs both and
    // otherwise goes on to the parts.
    if (m.name == owner && m.decl != nullptr && m.decl->param(param) != nullptr) return {&m, m.find(*board_, param)};
  }
  return {nullptr, nullptr};
}

// Splits the key at its first dot, so "a.b.c" has owner "a" and parameter "b.c". A board model
// that declares the parameter is tried before a part of the same id. A key without a dot, or one
// nobody takes, ends at the error on the last line.
void Session::set(std::string_view key, std::string_view value) {
  const auto dot = key.find('.');
  const std::string_view owner = key.substr(0, dot);
  const std::string_view param = dot == std::string_view::npos ? std::string_view() : key.substr(dot + 1);
  try {
    if (dot != std::string_view::npos) {
      if (const auto [model, device] = settable(owner, param); model != nullptr && device != nullptr) {
        vb::apply_param(*model->decl->param(param), *device, key, value, board_->now());
        notify_change();
        return;
      }
      if (vb::Part* p = part(owner)) {
        p->set(param, value);
        notify_change();
        return;
      }
      // A model of a kind the board has others of ("sci3"): say which there are.
      const auto stem = [](std::string_view name) { return name.substr(0, name.find_last_not_of("0123456789") + 1); };
      // The stem is the name without its trailing digits: "sci3" gives "sci". An owner without a
      // number equals its own stem and is skipped, so it gets the general error.
      std::string kind, names;
      bool named = false;
      for (const auto& m : vb::board_models()) {
        // Remembers that the owner does exist as a model. Then the parameter is what is unknown,
        // and the general error below fits better than "no such model".
        named = named || (m.name == owner && m.decl != nullptr);
        if (m.decl == nullptr || m.decl->kind.empty() || stem(m.name) != stem(owner) || stem(owner) == owner) continue;
        kind = m.decl->kind;
        names += (names.empty() ? "" : ", ") + m.name;
      }
      if (!kind.empty() && !named) throw UsageError("no " + kind + " '" + std::string(owner) + "' (" + names + ")");
    }
  } catch (const vb::SettingError& e) {
    throw UsageError(e.what());
  }
  throw UsageError("unknown parameter '" + std::string(key) + "' (./vboard list " + manifest_.name + " names them)");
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

// Only checks and stores the name; start() is what uses it. "native" is built in and needs no
// registration, while "arm" gets a message of its own when no factory is registered for it.
void Session::use_engine(const std::string& name) {
  if (name != "native" && engines().count(name) == 0) {
    if (name == "arm") {
      throw UsageError("this runner has no ARM engine: that is vboard-arm, built where Unicorn (libunicorn-dev) is "
                       "installed (./vboard run PROGRAM --engine arm builds and runs it)");
    }
    throw UsageError("--engine is native or arm, not '" + name + "'");
  }
  engine_ = name;
}

// The native engine enters at the simulator's reset handler. Any other engine's factory returns an
// EngineRun, whose reset_entry is where the processor starts and whose global, when set, is how
// read() finds the program's variables.
void Session::start() {
  // Nothing runs until the first run_until, so parameters set right after this hold from the first instant.
  if (engine_ == "native") {
    board_->power_on(kit::sim::reset_handler);
    return;
  }
  // The previous run's engine goes only once its flow of control has.
  board_->cpu.power_off();
  run_ = EngineRun{};
  try {
    run_ = engines().at(engine_)(*this);
  } catch (const std::runtime_error& e) {
    throw UsageError(e.what());
  }
  board_->power_on(run_.reset_entry);
}

void Session::run_until(vb::Picos t) {
  // With no condition set, notify_change() cannot cut this run short. The loop resumes the board
  // if it returns before t, unless it reports that it stopped early.
  condition_ = nullptr;
  while (board_->now() < t) {
    board_->run_until(t);
    if (board_->stopped_early()) break;
  }
}

// Runs until the condition holds or time t is reached, and returns whether it held. A condition
// that already holds returns true without advancing time. While the board runs, notify_change()
// tests the condition at each change it is told of; poll adds a test at fixed steps for conditions
// no change announces. From 0 to 10 with a poll of 3, the slices end at 3, 6, 9 and 10.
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
  // Dropped so that a later change does not call a function whose captured variables may be gone.
  condition_ = nullptr;
  return met;
}

// Stops the processor only when the change comes from within this board's own run. For changes
// made between runs, the tests in run_until_condition() see the new state. The stop makes the
// board's run return early, which gives that loop its turn to test the condition.
void Session::notify_change() {
  if (condition_ && vb::Cpu::current() == &board_->cpu && condition_()) board_->cpu.request_stop();
}

namespace {

// The bytes one value takes in the program's memory. field_text() and read() compare it with the
// size they have, and use a type from the debug information only when the two agree.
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
  // Copies the bytes out instead of casting the pointer, since the address may not be aligned for
  // the type. The argument only carries the type; its value is not used.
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
  // Printed from the integer, because a double is exact for whole numbers only up to 2^53:
  // 9007199254740993 would show as 9007199254740992.
  if (type == VarType::U64) {
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(as(std::uint64_t{})));
  } else if (type == VarType::F32 || type == VarType::F64) {
    // Nine significant digits tell any two different floats apart; a double may lose its last
    // digits in the text, but not in the number returned.
    std::snprintf(buf, sizeof buf, "%.9g", number);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f", number);
  }
  return {buf, number};
}

// What has no type of a value to show (a pointer, a nested structure): its bytes, most significant first.
std::string bytes_at(const std::uint8_t* p, std::size_t size) {
  std::string out = "0x";
  // Walks down from the last byte, as memory is little-endian: 78 56 34 12 gives 0x12345678. The
  // test comes before the decrement, so a size of 0 gives just "0x".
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
  // dladdr fails for an address in no loaded object, such as the heap, and gives no name where no
  // symbol covers the address. Both show as a fixed word, to keep the text the same in every run.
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
    // A pointer is named by its target, a known type is used only if its size matches the field's,
    // and everything else shows as raw bytes. Element i lies at offset + i * size, so with offset
    // 8 and size 2 the fourth starts at byte 14.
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

// Several models may share a name, so the one that publishes the value wins. Next comes a part
// with that id, whether it publishes the value or not. Failing both, the last model matched by
// name is returned, so that read() can list what it does publish.
const vb::Device* Session::observed(std::string_view owner, std::string_view value) const {
  const vb::Device* found = nullptr;
  for (const auto& m : vb::board_models()) {
    if (m.name != owner) continue;
    const vb::Device* d = m.find(*board_, "");
    if (d != nullptr && d->readings().find(value) != nullptr) return d;
    found = d;
  }
  if (const vb::Part* p = part(owner)) return p;
  return found;
}

Session::Value Session::read(std::string_view name) const {
  if (auto pin = vb::parse_pin(name)) {
    const bool level = board_->ports.level(*pin);
    return {level ? "1" : "0", level ? 1.0 : 0.0, true};
  }
  // ID.NAME: a value a part or a model publishes.
  if (const auto dot = name.find('.'); dot != std::string_view::npos) {
    const std::string_view owner = name.substr(0, dot), value = name.substr(dot + 1);
    if (const vb::Device* d = observed(owner, value)) {
      // Kept in a local because the pointer found below points into it.
      const vb::Readings r = d->readings();
      const vb::Reading* got = r.find(value);
      if (got == nullptr) {
        std::string names;
        for (const auto& [n, v] : r.items()) {
          if (!std::holds_alternative<vb::ListMark>(v)) names += (names.empty() ? "" : ", ") + n;
        }
        throw UsageError(std::string(owner) + " publishes no '" + std::string(value) + "' (" +
                         (names.empty() ? "it publishes nothing" : "its values: " + names) + ")");
      }
      const auto number = vb::reading_number(*got);
      // A reading that is text gets 0 as its number but is marked as no scalar, so numeric()
      // refuses it instead of returning 0.
      return {vb::reading_text(*got), number.value_or(0), number.has_value()};
    }
  }
  // Another engine's program holds its globals itself, at the chip's sizes; only the manifest's types
  // and the sizes say what they hold.
  std::optional<kit::sim::Symbol> sym;
  if (run_.global) {
    // The cast only fits the pointer type of Symbol; nothing below writes through it.
    if (auto g = run_.global(std::string(name))) sym = kit::sim::Symbol{const_cast<std::uint8_t*>(g->first), g->second};
  } else {
    sym = image_->symbol(std::string(name));
  }
  if (!sym) throw UsageError("no global '" + std::string(name) + "' in " + manifest_.name);
  // A type given in the manifest comes before the debug information and the guess by size.
  if (const VarSpec* spec = manifest_.global(name)) {
    auto [text, number] = scalar_at(spec->type, sym->address);
    return {text, number, true};
  }
  // Not in the manifest: the image's debug information says what it is, where it has any.
  const auto* base = static_cast<const std::uint8_t*>(sym->address);
  // With another engine the layout is left empty: the host image's debug information describes
  // host sizes, not those of the memory being read.
  auto layout = run_.global ? decltype(global_layout(image_->path(), std::string(name))){}
                            : global_layout(image_->path(), std::string(name));
  if (layout) {
    if (layout->structure) {
      std::string out;
      for (const auto& f : layout->fields) {
        // A field that would run past the symbol is left out, so no byte outside it is read:
        // offset 8 with two elements of 4 ends at 16, too far for a symbol of 12 bytes.
        if (f.offset + f.size * f.count > sym->size) continue;
        out += (out.empty() ? "" : ", ") + f.name + "=" + field_text(f, base);
      }
      return {"{" + out + "}", 0, false};
    }
    auto f = layout->fields.front();
    // The element size comes from the symbol itself: 12 bytes for 3 elements makes 4 each. A size
    // that does not divide evenly falls through to the guess below.
    if (f.count > 1 && sym->size % f.count == 0) {
      f.size = sym->size / f.count;
      return {field_text(f, base), 0, false};
    }
    if (f.count == 1 && f.type && size_of(*f.type) == sym->size) {
      auto [text, number] = scalar_at(*f.type, base);
      return {text, number, true};
    }
  }
  // The last resort is a type chosen by size alone. A byte of 0xFF then reads as 255, while four
  // bytes of 0xFF read as -1, since that size is taken as signed.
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
// For callers that need one number to compare. Structures, arrays and text readings are refused,
// with their text in the message.
double Session::numeric(std::string_view name) const {
  const Value v = read(name);
  if (!v.scalar) {
    throw UsageError("global '" + std::string(name) + "' holds several values (" + v.text + "): it has no one number");
  }
  return v.number;
}

}  // namespace vboard
