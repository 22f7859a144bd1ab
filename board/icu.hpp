// The interrupt controller's external pin interrupts, IRQ0 to IRQ15. Each channel the board brings out
// watches its pin (see board/wiring.hpp: IRQ10 on P005, IRQ11 on P006) while the pin's IRQ input is
// enabled in its configuration; a pin without it reads as a high (idle) level. The channel detects its
// trigger (a falling edge, a rising edge, both edges, or a low level) on what passes its digital filter,
// and raises its event, `event::icu_irq(n)`.
//
// The filter, when on, samples the pin at PCLKB divided by 1, 8, 32 or 64 and takes a new level only
// once three samples in a row agree, so a pulse shorter than about three sample periods never reaches
// the detector.
//
// A low level is a request that lasts: the event is raised when the level starts, and again each time
// the request is cleared (`clear_request`, as the driver does after serving it) while the level is still
// low. An edge is raised once; clearing the request does nothing more.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "board/clocks.hpp"
#include "board/device.hpp"
#include "board/event_router.hpp"
#include "board/ports.hpp"
#include "board/scheduler.hpp"
#include "board/events.hpp"

namespace vb {

class Icu : public Device {
 public:
  // Detection modes, numbered as the channel's control register numbers them.
  enum class Trigger : std::uint8_t { Falling = 0, Rising = 1, BothEdges = 2, LowLevel = 3 };
  struct Detection {
    Trigger trigger = Trigger::Falling;
    bool filter = false;
    unsigned filter_log2_div = 0;  // sampling clock PCLKB / 2^n: 0, 3, 5 or 6
  };

  // `inputs`: the IRQ channels the board brings out, each with its pin.
  Icu(Scheduler& scheduler, EventRouter& events, Ports& ports, const ClockDomain& pclkb,
      const std::vector<std::pair<int, PinId>>& inputs);

  // Sets a channel's detection and starts it; the pin's present level is taken as it stands (a low
  // level already there is a request at once).
  void configure(int channel, const Detection& d);
  // Stops detecting on a channel (no further events).
  void disable(int channel);
  const Detection& detection(int channel) const { return at(channel).detection; }
  bool active(int channel) const { return at(channel).active; }

  // The driver has cleared the channel's request: a low level still on the pin requests again.
  void clear_request(int channel);
  // The level the detector sees after the filter (high while the pin is not the channel's input).
  bool detected_level(int channel) const { return at(channel).filtered; }

  void reset() override;

 private:
  struct Channel {
    PinId pin = 0;
    bool wired = false;
    bool watching = false;  // listens to its pin (kept across resets, as the listener is)
    bool active = false;
    Detection detection;
    bool filtered = true;  // what the detector sees
    bool sampled = true;   // the level the filter is settling towards
    Scheduler::Handle settle;
  };
  Channel& at(int channel) { return channels_.at(static_cast<std::size_t>(channel)); }
  const Channel& at(int channel) const { return channels_.at(static_cast<std::size_t>(channel)); }
  // The pin as the channel's input sees it: its level while its IRQ input is enabled, else high.
  bool input(const Channel& c) const;
  void pin_changed(int channel);
  void take(int channel, bool level);
  // The instant the filter takes a level that started now: the third sample after it.
  Picos filter_settles(const Channel& c) const;

  Scheduler& scheduler_;
  EventRouter& events_;
  Ports& ports_;
  const ClockDomain& pclkb_;
  std::array<Channel, event::kIcuIrqs> channels_{};
};

}  // namespace vb
