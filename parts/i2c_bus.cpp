#include "parts/i2c_bus.hpp"

#include <algorithm>

#include "parts/line_fault.hpp"

namespace vb {

void set_nack_fault(I2cTargetPort& port, const Value& v) {
  const auto t = v.text();
  if (t.empty()) return;
  const auto colon = t.find(':');
  if (colon == std::string_view::npos) throw BadValue{"TIME:nack, such as 115ms:nack"};
  Value(t.substr(colon + 1)).choice({"nack"});
  port.refuse_at(Value(t.substr(0, colon)).duration());
}

void nack_now(I2cTargetPort& port, const Value& v) {
  v.choice({"nack"});
  port.refuse_next();
}

I2cTargetPort::I2cTargetPort(PartContext context, PinId sda, PinId scl, I2cTarget& target, std::string_view who)
    : scheduler_(context.scheduler),
      ports_(context.ports),
      target_(target),
      sda_pin_(sda),
      scl_pin_(scl),
      sda_(context.ports.attach(sda, std::string(who) + " SDA")),
      who_(who) {
  ports_.watch(sda_pin_, [this](PinId, bool level) { sda_changed(level); });
  ports_.watch(scl_pin_, [this](PinId, bool level) { scl_changed(level); });
}

namespace {

// The board's resistors on the bus lines, where the wiring has them.
PartContext pulled_up(const PartSetup& setup) {
  for (const char* role : {"sda", "scl"}) {
    const Wire& w = setup.wire(role);
    if (w.pull_up) setup.context.ports.attach(w.pin, "bus pull-up").set(Drive::PullUp);
  }
  return setup.context;
}

}  // namespace

I2cTargetPort::I2cTargetPort(const PartSetup& setup, I2cTarget& target)
    : I2cTargetPort(pulled_up(setup), setup.wire("sda").pin, setup.wire("scl").pin, target, setup.id) {}

void I2cTargetPort::reset() {
  cancel_pending();
  sda_.release();
  phase_ = Phase::Idle;
  clocks_ = 0;
  involved_ = false;
  refuse_ = false;
  refused_ = 0;
  edges_ = 0;
  timing_told_ = {};
  timing_violations_ = 0;
}

void I2cTargetPort::refuse_at(Picos when) {
  scheduler_.at(std::max(when, scheduler_.now()), [this] { refuse_next(); });
}

bool I2cTargetPort::refusing(const char* what) {
  if (!refuse_) return false;
  refuse_ = false;
  ++refused_;
  tell_at(scheduler_.now(), who_ + ": " + what + " not acknowledged (injected)");
  return true;
}

void I2cTargetPort::cancel_pending() { scheduler_.cancel(pending_); }

void I2cTargetPort::drive_sda_later(bool low) {
  cancel_pending();
  pending_low_ = low;
  pending_ = scheduler_.after(kDataHold, [this] {
    pending_ = {};
    sda_.set(pending_low_ ? Drive::Low : Drive::Float);
  });
}

void I2cTargetPort::check_timing(bool rose) {
  const Picos now = scheduler_.now();
  ++edges_;
  // A whole bit (a low and a high time) is known from the third edge of the transfer on at a fall and
  // from the fourth at a rise (the first fall ends the start condition).
  if (edges_ < (rose ? 4 : 3)) return;
  const Picos low = rose ? now - scl_fell_ : scl_rose_ - scl_fell_;
  const Picos high = rose ? scl_fell_ - scl_rose_ : now - scl_rose_;
  struct Mode {
    const char* name;
    Duration low, high, setup;
  };
  static constexpr Mode kStandard{"Standard-mode", ns(4700), ns(4000), ns(250)};
  static constexpr Mode kFast{"Fast-mode", ns(1300), ns(600), ns(100)};
  static constexpr Mode kFastPlus{"Fast-mode Plus", ns(500), ns(260), ns(50)};
  const Picos bit = low + high;
  const Mode& mode = bit < (us(2) + ns(500)).count() ? kFastPlus : bit < us(10).count() ? kFast : kStandard;
  const auto violation = [&](std::size_t kind, const char* what, Picos took, Duration least) {
    if (took >= least.count()) return;
    ++timing_violations_;
    if (timing_told_[kind]) return;
    timing_told_[kind] = true;
    tell_at(now, who_ + ": " + what + " of " + format_duration(took) + ", under " + mode.name + "'s " +
                     format_duration(least) + " (told once)");
  };
  if (!rose) {
    violation(1, "SCL high", high, mode.high);
    return;
  }
  violation(0, "SCL low", low, mode.low);
  // Data set-up: SDA moved in this low time, that long before the clock rises.
  if (sda_moved_ > scl_fell_) violation(2, "data set-up", now - sda_moved_, mode.setup);
}

void I2cTargetPort::sda_changed(bool level) {
  sda_moved_ = scheduler_.now();
  if (!ports_.level(scl_pin_)) return;  // data moving while the clock is low
  cancel_pending();
  sda_.release();
  if (!level) {
    // Start or repeated start: an address byte follows.
    phase_ = Phase::Address;
    edges_ = 0;
    clocks_ = 0;
    shift_ = 0;
    return;
  }
  // Stop.
  phase_ = Phase::Idle;
  clocks_ = 0;
  if (involved_) {
    involved_ = false;
    target_.i2c_stop();
  }
}

void I2cTargetPort::scl_changed(bool level) {
  if (phase_ != Phase::Idle) {
    check_timing(level);
  } else {
    edges_ = 0;
  }
  (level ? scl_rose_ : scl_fell_) = scheduler_.now();
  if (phase_ == Phase::Idle) return;
  if (level) {
    clock_rose();
  } else {
    clock_fell();
  }
}

void I2cTargetPort::clock_rose() {
  ++clocks_;
  const bool sda = ports_.level(sda_pin_);
  if (clocks_ <= 8) {
    if (phase_ != Phase::Send) shift_ = static_cast<std::uint8_t>((shift_ << 1) | (sda ? 1 : 0));
    return;
  }
  if (clocks_ == 9 && phase_ == Phase::Send) master_acked_ = !sda;
}

void I2cTargetPort::clock_fell() {
  if (clocks_ < 8) {
    // Within a byte the target sends, its next bit goes out now.
    if (phase_ == Phase::Send && clocks_ > 0) drive_sda_later(((shift_ >> (7 - clocks_)) & 1) == 0);
    return;
  }
  if (clocks_ == 8) {
    // The eighth bit is in: the acknowledge clock follows.
    switch (phase_) {
      case Phase::Address: {
        const bool ours = (shift_ >> 1) == target_.i2c_address();
        read_ = (shift_ & 1) != 0;
        acked_ = ours && !refusing(read_ ? "read address" : "write address") && target_.i2c_start(read_);
        if (acked_) involved_ = true;
        break;
      }
      case Phase::Receive: acked_ = !refusing("written byte") && target_.i2c_write(shift_); break;
      case Phase::Send: acked_ = false; break;  // the controller answers this one
      case Phase::Idle: break;
    }
    drive_sda_later(acked_);
    return;
  }
  // The acknowledge clock is over: the next frame begins.
  clocks_ = 0;
  switch (phase_) {
    case Phase::Address:
      if (!acked_) {
        phase_ = Phase::Idle;  // not ours, or refused: wait for the next start
        drive_sda_later(false);
        return;
      }
      phase_ = read_ ? Phase::Send : Phase::Receive;
      break;
    case Phase::Receive: break;
    case Phase::Send:
      target_.i2c_read_answered(master_acked_);
      if (!master_acked_) {
        // The controller wants no more: the line is its own until the stop or a repeated start.
        phase_ = Phase::Idle;
        drive_sda_later(false);
        return;
      }
      break;
    case Phase::Idle: return;
  }
  if (phase_ == Phase::Send) {
    shift_ = target_.i2c_read();
    drive_sda_later((shift_ & 0x80) == 0);
  } else {
    shift_ = 0;
    drive_sda_later(false);
  }
}

}  // namespace vb
