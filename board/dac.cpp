#include "board/dac.hpp"

#include <string>

#include "board/wiring.hpp"

namespace vb {

namespace {
constexpr int kSettlingSteps = 8;
}  // namespace

Dac::Dac(Board& board) : scheduler_(board.scheduler) {
  for (const auto& w : wiring::kDacs) {
    at(w.channel).pin = &board.ports.peripheral_output(w.pin, wiring::fn::kAnalog, "DA" + std::to_string(w.channel));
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

void Dac::set_format(bool left_aligned) {
  left_aligned_ = left_aligned;
  drive(0);
  drive(1);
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
