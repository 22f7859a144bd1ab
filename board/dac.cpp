/*
 * Turns data codes, format and output enables into pin voltages, at once or in timed steps.
 * Register writes change a channel's state and then pass through one routine, which works out the
 * target voltage from that state and either sets the pin, ramps it or releases it. A ramp is a
 * chain of scheduler callbacks with one handle per channel, so a later change can cancel it and
 * start again from the voltage the pin holds.
 */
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
    // The check above leaves DA0 and DA1 alone, so the third character is the channel number.
    outputs.emplace_back(name[2] - '0', pin);
  }
  auto dac = std::make_unique<Dac>(s.scheduler, s.ports, outputs);
  BuiltModels built;
  built.emplace_back("dac", std::move(dac));
  return built;
}
const ModelKindRegistration kDac({"dac", build_dac});
}  // namespace

Dac::Dac(Scheduler& scheduler, Ports& ports, const std::vector<std::pair<int, PinId>>& outputs)
    : scheduler_(scheduler) {
  for (const auto& [channel, pin] : outputs) {
    // A channel not listed keeps a null pin: it still holds its code and reports volts, but drives
    // nothing.
    at(channel).pin = &ports.peripheral_output(pin, wiring::fn::kAnalog, "DA" + std::to_string(channel));
  }
}

void Dac::write(int channel, std::uint16_t data) {
  at(channel).data = data;
  drive(channel);
}

std::uint16_t Dac::code(int channel) const {
  const std::uint16_t d = at(channel).data;
  // Left-aligned 0x8000 gives 0x800, or 2048, which volts turns into 1.65 V. Right-aligned, the
  // top four bits are ignored.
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
  // Without this a ramp begun earlier would go on pulling the pin towards its old target.
  scheduler_.cancel(c.step);
  if (c.output) {
    const double target = volts(channel);
    // A ramp needs a voltage to start from, so a pin not yet analogue jumps straight to the
    // target.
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
  // Each voltage is worked out from the original start, not the previous step: from 0 to 1.6 V,
  // step 1 gives 0.2 V and step 2 gives 0.4 V.
  c.pin->set_voltage(from + (target - from) * step / kSettlingSteps);
  if (step == kSettlingSteps) return;
  c.step = scheduler_.after(settling_ / kSettlingSteps, [this, channel, from, target, step] {
    settle(channel, from, target, step + 1);
  });
}

void Dac::set_format(bool left_aligned) {
  left_aligned_ = left_aligned;
  drive(0);
  drive(1);
}

void Dac::reset() {
  for (int ch = 0; ch < kDacChannels; ++ch) {
    Channel& c = at(ch);
    // The state is cleared before the drive call, which then sees the output off and releases the
    // pin. Pin assignments and the settling time survive a reset.
    c.data = 0;
    c.output = false;
    c.amplifier = false;
    scheduler_.cancel(c.step);
    drive(ch);
  }
  left_aligned_ = false;
}

const ModelDecl& Dac::settings() {
  static const ModelDecl decl{
      .heading = "D/A converter",
      .kind = "",
      .params = {{"settling", "time", "0s", "a new code reaches the output over this time, in eight steps",
                  [](Device& d, const Value& v) { static_cast<Dac&>(d).set_settling(v.duration()); }}},
  };
  return decl;
}

void Dac::publish(Readings& out) const {
  for (int ch = 0; ch < kDacChannels; ++ch) out.add("volts." + std::to_string(ch), volts(ch));
}

}  // namespace vb
