#include "cli/session.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "kit/sim/sim.hpp"

#ifndef VBOARD_PROGRAM_DIR
#define VBOARD_PROGRAM_DIR "programs"
#endif

namespace vboard {

namespace {

// Images stay loaded for the life of the process: the first load's RAM is the reset state.
kit::sim::ProgramImage& load_image(const std::string& path) {
  static std::map<std::string, std::unique_ptr<kit::sim::ProgramImage>> loaded;
  auto& slot = loaded[path];
  if (!slot) slot = std::make_unique<kit::sim::ProgramImage>(path);
  return *slot;
}

bool session_active = false;

}  // namespace

std::string program_image_path(const std::string& program) {
  const char* dir = std::getenv("VBOARD_PROGRAM_DIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : VBOARD_PROGRAM_DIR) + "/libfw_" + program + ".so";
}

std::string unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (++i >= text.size()) throw UsageError("text ends in a lone backslash");
    const char e = text[i];
    auto hex = [](char h) {
      if (h >= '0' && h <= '9') return h - '0';
      if (h >= 'a' && h <= 'f') return h - 'a' + 10;
      if (h >= 'A' && h <= 'F') return h - 'A' + 10;
      return -1;
    };
    switch (e) {
      case 'r': out.push_back('\r'); break;
      case 'n': out.push_back('\n'); break;
      case 't': out.push_back('\t'); break;
      case 'e': out.push_back('\x1b'); break;
      case 'a': out.push_back('\a'); break;
      case 'b': out.push_back('\b'); break;
      case '\\': out.push_back('\\'); break;
      case '"': out.push_back('"'); break;
      case '\'': out.push_back('\''); break;
      case 'x': {
        int v = 0, digits = 0;
        while (digits < 2 && i + 1 < text.size() && hex(text[i + 1]) >= 0) v = v * 16 + hex(text[++i]), ++digits;
        if (digits == 0) throw UsageError("\\x without hex digits");
        out.push_back(static_cast<char>(v));
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          int v = e - '0', digits = 1;
          while (digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7') {
            v = v * 8 + (text[++i] - '0');
            ++digits;
          }
          out.push_back(static_cast<char>(v & 0xFF));
        } else {
          throw UsageError(std::string("unknown escape \\") + e);
        }
    }
  }
  return out;
}

std::optional<vb::Drive> parse_drive(std::string_view text, bool allow_float) {
  if (text == "high" || text == "1" || text == "HIGH") return vb::Drive::High;
  if (text == "low" || text == "0" || text == "LOW") return vb::Drive::Low;
  if (allow_float && (text == "float" || text == "none" || text == "open")) return vb::Drive::Float;
  return std::nullopt;
}

Session::Session(const std::string& program, const std::string& image_path) : info_(find_program(program)) {
  if (info_ == nullptr) {
    throw UsageError("unknown program '" + program + "' (./vboard list shows the programs)");
  }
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
  board_ = std::make_unique<vb::Board>();
  board_->ports.enable_trace(true);
  for (const auto& led : info_->leds) leds_.push_back(&board_->add<vb::Led>(*board_, led.name, led.pin));
  for (const auto& in : info_->inputs) inputs_[in.pin] = &board_->add<vb::Switch>(*board_, in.name, in.pin);
  if (info_->console) {
    console_ = &board_->add<vb::SerialTerminal>(*board_, "console", *vb::parse_pin("P109"), *vb::parse_pin("P110"));
    console_->on_byte = [this](std::uint8_t) { notify_change(); };
  }
  board_->ports.on_any_change = [this](vb::PinId, bool) { notify_change(); };
  kit::sim::attach(*board_, *image_);
}

Session::~Session() {
  board_->cpu.power_off();
  kit::sim::detach();
  session_active = false;
}

vb::Switch& Session::input(vb::PinId pin) {
  auto& sw = inputs_[pin];
  if (sw == nullptr) sw = &board_->add<vb::Switch>(*board_, vb::pin_name(pin), pin);
  return *sw;
}

void Session::set(std::string_view key, std::string_view value) {
  if (key.substr(0, 4) == "pin.") {
    const auto pin = vb::parse_pin(key.substr(4));
    if (!pin) throw UsageError("no pin '" + std::string(key.substr(4)) + "' on this board (pins are P000 to PB15)");
    if (value.substr(0, 7) == "bounce:") {
      const auto d = parse_drive(value.substr(7), false);
      if (!d) throw UsageError("bad level '" + std::string(value.substr(7)) + "' for " + std::string(key) + " (high or low)");
      input(*pin).bounce(*d, 7, vb::us(200));
      return;
    }
    const auto d = parse_drive(value, true);
    if (!d) {
      throw UsageError("bad value '" + std::string(value) + "' for " + std::string(key) +
                       " (high, low, float or bounce:high|low)");
    }
    input(*pin).set(*d);
    notify_change();
    return;
  }
  if (key == "console.baud" && console_ != nullptr) {
    const std::string v(value);
    char* end = nullptr;
    const unsigned long long baud = std::strtoull(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || baud < 50 || baud > 10'000'000) {
      throw UsageError("bad value '" + v + "' for console.baud (a rate in bit/s, e.g. 115200)");
    }
    console_->set_baud(baud);
    return;
  }
  throw UsageError("unknown parameter '" + std::string(key) + "' (./vboard list " + info_->name + " names them)");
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

Session::Value Session::read(std::string_view name) const {
  if (auto pin = vb::parse_pin(name)) {
    const bool level = board_->ports.level(*pin);
    return {level ? "1" : "0", level ? 1.0 : 0.0};
  }
  const auto sym = image_->symbol(std::string(name));
  if (!sym) throw UsageError("no global '" + std::string(name) + "' in " + info_->name);
  const VarSpec* spec = nullptr;
  for (const auto& v : info_->vars) {
    if (v.name == name) spec = &v;
  }
  VarType type = VarType::I32;
  if (spec != nullptr) {
    type = spec->type;
  } else {
    switch (sym->size) {
      case 1: type = VarType::U8; break;
      case 2: type = VarType::U16; break;
      case 4: type = VarType::I32; break;
      case 8: type = VarType::F64; break;
      default:
        throw UsageError("global '" + std::string(name) + "' is " + std::to_string(sym->size) +
                         " bytes; only scalars can be watched");
    }
  }
  const void* p = sym->address;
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
    case VarType::F32: number = as(float{}); break;
    case VarType::F64: number = as(double{}); break;
    case VarType::Bool: number = as(std::uint8_t{}) != 0 ? 1 : 0; break;
    case VarType::Level: number = as(std::uint8_t{}); break;
  }
  if (type == VarType::F32 || type == VarType::F64) {
    std::snprintf(buf, sizeof buf, "%.9g", number);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f", number);
  }
  return {buf, number};
}

std::string Session::watch(std::string_view name) const { return read(name).text; }
double Session::numeric(std::string_view name) const { return read(name).number; }

}  // namespace vboard
