#include "board/dac.hpp"

#include <string>

#include "board/model_kinds.hpp"
#include "board/wiring.hpp"

namespace vb {

namespace {
constexpr int kSettlingSteps = 8;

// The converter's register window at `window`; `outputs`: { DAn: pin } for each channel brought out.
BuiltModels build_dac(const ModelEntry& e, const ModelServices& s) {
  e.only({"window", "outputs"});
  std::vector<std::pair<int, PinId>> outputs;
  for (const auto& [name, pin] : e.pins("outputs")) {
    if (name != "DA0" && name != "DA1") throw DescriptionError(e.where() + ": no output " + name + " (DA0, DA1)");
    outputs.emplace_back(name[2] - '0', pin);
  }
  auto dac = std::make_unique<Dac>(s.scheduler, s.ports, outputs);
  s.bus.map(e.number("window"), "DAC12", dac->registers());
  BuiltModels built;
  built.emplace_back("dac", std::move(dac));
  return built;
}
const ModelKindRegistration kDac({"dac", build_dac});
}  // namespace

Dac::Dac(Scheduler& scheduler, Ports& ports, const std::vector<std::pair<int, PinId>>& outputs)
    : scheduler_(scheduler) {
  for (const auto& [channel, pin] : outputs) {
    at(channel).pin = &ports.peripheral_output(pin, wiring::fn::kAnalog, "DA" + std::to_string(channel));
  }
}

void Dac::write(int channel, std::uint16_t data) {
  at(channel).data = data;
  drive(channel);
}

std::uint16_t Dac::code(int channel) const {
  const std::uint16_t d = at(channel).data;
  return static_cast<std::uint16_t>(left_aligned_ ? d >> 4 : d & 0x0FFF);
}

void Dac::enable_output(int channel, bool on) {
  at(channel).output = on;
  drive(channel);
}

double Dac::volts(int channel) const {
  return at(channel).output ? kDacReference * static_cast<double>(code(channel)) / 4096.0 : 0.0;
}

void Dac::drive(int channel) {
  Channel& c = at(channel);
  if (c.pin == nullptr) return;
  scheduler_.cancel(c.step);
  if (c.output) {
    const double target = volts(channel);
    if (settling_.count() == 0 || !c.pin->analog() || c.pin->volts() == target) {
      c.pin->set_voltage(target);
    } else {
      settle(channel, c.pin->volts(), target, 1);
    }
  } else if (c.pin->analog() || c.pin->drive() != Drive::Float) {
    c.pin->release();
  }
}

void Dac::settle(int channel, double from, double target, int step) {
  Channel& c = at(channel);
  c.pin->set_voltage(from + (target - from) * step / kSettlingSteps);
  if (step == kSettlingSteps) return;
  c.step = scheduler_.after(settling_ / kSettlingSteps, [this, channel, from, target, step] {
    settle(channel, from, target, step + 1);
  });
}

std::vector<Register> Dac::registers() {
  auto bits = [](bool a, bool b, unsigned shift) { return (a ? 1u << shift : 0u) | (b ? 2u << shift : 0u); };
  return {
      {0x00, Width::Half, "DADR0", [this] { return std::uint32_t{data(0)}; },
       [this](std::uint32_t v) { write(0, static_cast<std::uint16_t>(v)); }},
      {0x02, Width::Half, "DADR1", [this] { return std::uint32_t{data(1)}; },
       [this](std::uint32_t v) { write(1, static_cast<std::uint16_t>(v)); }},
      {0x04, Width::Byte, "DACR", [this, bits] { return 0x1Fu | bits(output_enabled(0), output_enabled(1), 6); },
       [this](std::uint32_t v) {
         enable_output(0, (v & 0x40u) != 0);
         enable_output(1, (v & 0x80u) != 0);
       }},
      {0x05, Width::Byte, "DADPR", [this] { return left_aligned_ ? 0x80u : 0u; },
       [this](std::uint32_t v) {
         left_aligned_ = (v & 0x80u) != 0;
         drive(0);
         drive(1);
       }},
      {0x08, Width::Byte, "DAAMPCR", [this, bits] { return bits(amplifier(0), amplifier(1), 6); },
       [this](std::uint32_t v) {
         set_amplifier(0, (v & 0x40u) != 0);
         set_amplifier(1, (v & 0x80u) != 0);
       }},
  };
}

void Dac::reset() {
  for (int ch = 0; ch < kDacChannels; ++ch) {
    Channel& c = at(ch);
    c.data = 0;
    c.output = false;
    c.amplifier = false;
    scheduler_.cancel(c.step);
    drive(ch);
  }
  left_aligned_ = false;
}

}  // namespace vb
