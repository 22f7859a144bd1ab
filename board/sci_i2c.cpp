#include "board/sci_i2c.hpp"

#include "board/model_kinds.hpp"
#include "board/sci.hpp"
#include "board/wiring.hpp"

namespace vb {

namespace {

// Channel `channel` in simple-I2C master mode on pins `sda` and `scl`.
BuiltModels build_sci_i2c(const ModelEntry& e, const ModelServices& s) {
  e.only({"channel", "sda", "scl"});
  const auto channel = static_cast<int>(e.number("channel"));
  if (channel < 0 || channel > 9) throw DescriptionError(e.where() + ": channel is 0 to 9");
  BuiltModels built;
  built.emplace_back("sci" + std::to_string(channel) + "-i2c",
                     std::make_unique<SciI2cMaster>(s.scheduler, s.events, s.ports, s.clocks.domain(Clock::Pclka),
                                                    s.warn, channel, e.pin("sda"), e.pin("scl")));
  return built;
}
const ModelKindRegistration kSciI2c({"sci-i2c", build_sci_i2c});

}  // namespace

SciI2cMaster::SciI2cMaster(Scheduler& scheduler, EventRouter& events, Ports& ports, ClockDomain& pclka, Warn warn,
                           int channel, PinId sda, PinId scl)
    : scheduler_(scheduler),
      events_(events),
      ports_(ports),
      pclka_(pclka),
      warn_(std::move(warn)),
      channel_(channel),
      sda_pin_(sda),
      scl_pin_(scl),
      sda_(ports.peripheral_output(sda, wiring::sci_function(channel), "SCI" + std::to_string(channel) + " SDA")),
      scl_(ports.peripheral_output(scl, wiring::sci_function(channel), "SCI" + std::to_string(channel) + " SCL")) {
  pclka_follow_ = pclka_.subscribe([this] { retime(); });
  retime();
}

void SciI2cMaster::set_rate(bool brme, std::uint8_t cks, std::uint8_t brr, std::uint8_t mddr,
                            unsigned sda_delay_cycles) {
  rate_ = {brme, cks, brr, mddr, sda_delay_cycles};
  delay_told_ = false;
  retime();
}

void SciI2cMaster::retime() {
  const std::uint64_t hz = pclka_.hz();
  // Simple-I2C mode counts 32 base clocks a bit at CKS 0, as the asynchronous mode without BGDM and ABCS.
  bit_ = sci_bit_time(hz, rate_.brme ? 0x04 : 0x00, rate_.cks, rate_.brr, rate_.mddr);
  sda_delay_ = hz == 0 ? Duration{} : Duration::picos(kPicosPerS / hz * rate_.sda_delay);
  // The delay must leave SDA settled before SCL rises: one the model cannot honour is shortened, and
  // said once for each rate set.
  if (sda_delay_ >= bit_ / 2) {
    if (!delay_told_ && hz != 0 && bit_ != 0) {
      delay_told_ = true;
      warn_("SCI" + std::to_string(channel_) + " simple I2C: an SDA output delay of " +
                  std::to_string(rate_.sda_delay) + " cycles (" + format_duration(sda_delay_) +
                  ") is not shorter than half a bit (" + format_duration(bit_ / 2) + "); it is shortened to " +
                  format_duration(bit_ / 4));
    }
    sda_delay_ = bit_ / 4;
  }
}

void SciI2cMaster::enable(bool on) {
  scheduler_.cancel(pending_);
  step_ = Step::None;
  enabled_ = on;
  const Drive d = on ? Drive::High : Drive::Float;  // released: open drain lets a high go
  sda_.set(d);
  scl_.set(d);
}

void SciI2cMaster::generate(Condition c) {
  if (!enabled_) return;
  scheduler_.cancel(pending_);
  step_ = Step::Condition;
  const Duration half = bit_ / 2;
  const bool clock_low = scl_.drive() == Drive::Low;
  if (c == Condition::Stop) {
    after(sda_delay_, [this, half] {
      set_sda(false);
      after(half - sda_delay_, [this, half] {
        set_scl(true);
        after(half, [this] {
          set_sda(true);
          condition_done();
        });
      });
    });
    return;
  }
  if (!clock_low) {
    // From an idle bus: SDA falls while SCL is high, then SCL falls.
    set_sda(false);
    after(half, [this] {
      set_scl(false);
      condition_done();
    });
    return;
  }
  // A repeated start: SDA released in the clock's low phase, SCL up, SDA down, SCL down.
  after(sda_delay_, [this, half] {
    set_sda(true);
    after(half - sda_delay_, [this, half] {
      set_scl(true);
      after(half, [this, half] {
        set_sda(false);
        after(half, [this] {
          set_scl(false);
          condition_done();
        });
      });
    });
  });
}

void SciI2cMaster::condition_done() {
  step_ = Step::None;
  if (interrupts_.transmit_end) raise(SciEvent::Tei);
}

void SciI2cMaster::write_tdr(std::uint8_t byte) {
  if (!enabled_ || step_ != Step::None) return;
  tdr_ = byte;
  shift_in_ = 0;
  step_ = Step::Byte;
  bit(0);
}

void SciI2cMaster::bit(int index) {
  // Bits 0-7 are the byte, most significant first; bit 8 is the acknowledge clock.
  const bool high = index < 8 ? ((tdr_ >> (7 - index)) & 1) != 0 : !ack_out_;
  const Duration half = bit_ / 2;
  after(sda_delay_, [this, index, high, half] {
    set_sda(high);
    after(half - sda_delay_, [this, index, half] {
      set_scl(true);
      const bool sda = !ports_.selects(sda_pin_, wiring::sci_function(channel_)) || ports_.level(sda_pin_);
      if (index < 8) {
        shift_in_ = static_cast<std::uint8_t>((shift_in_ << 1) | (sda ? 1 : 0));
      } else {
        acked_ = !sda;
      }
      after(half, [this, index] {
        set_scl(false);
        if (index < 8) {
          bit(index + 1);
        } else {
          byte_done();
        }
      });
    });
  });
}

void SciI2cMaster::byte_done() {
  step_ = Step::None;
  rdr_ = shift_in_;
  if (interrupts_.receive) raise(SciEvent::Rxi);
  if (interrupts_.transmit) raise(SciEvent::Txi);
}

void SciI2cMaster::reset() {
  scheduler_.cancel(pending_);
  sda_.release();
  scl_.release();
  enabled_ = false;
  interrupts_ = {};
  step_ = Step::None;
  tdr_ = 0xFF;
  rdr_ = 0;
  ack_out_ = false;
  acked_ = false;
}

}  // namespace vb
