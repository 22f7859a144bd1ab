/*
 * One pin is driven from outside, either as a contact that closes to low or as a plain level
 * source. Immediate moves go through drive(), while timed ones (a bounce, the end of a tap) are
 * scheduled events whose handles sit in pending_. Every new move first cancels those events, so
 * the latest command wins. contact_moved() keeps pressed_ in step with the level and reports real
 * changes only.
 */
#include "parts/switch.hpp"

namespace vb {

namespace {

// What the board's pull-up resistor puts on a pin: a weak drive high that any strong driver overrides.
constexpr Drive kBoardPullUp = Drive::PullUp;

const PartRegistration<Switch> registration{{
    .name = Switch::kType,
    .summary = "a push switch: pressed it pulls its pin low; released the board's pull-up holds the pin high",
    .pins = {"pin"},
    .make =
        [](const PartSetup& s) {
          const Wire& w = s.wire("pin");
          return std::make_unique<Switch>(s.context, s.id, w.pin, w.pull_up);
        },
    .params =
        {
            {"pressed", "", "0", "1 holds the switch down, 0 lets it go",
             [](Switch& s, const Value& v) { s.press(v.flag()); }},
            {"bounce_edges", "", "7", "edges of a bounce, the last one settling",
             [](Switch& s, const Value& v) {
               // Each of the two bounce settings passes the other's current value back, so they
               // can be set in either order.
               s.set_bounce(static_cast<int>(v.whole(1, 1001)), s.bounce_spacing());
             }},
            {"bounce_spacing", "time", "200us", "time between the edges of a bounce",
             [](Switch& s, const Value& v) { s.set_bounce(s.bounce_edges(), v.duration()); }},
        },
    .controls =
        {
            {"bounce", "press|release", "the contact bounces, then settles pressed or released",
             [](Switch& s, const Value& v) { s.bounce_to(v.choice({"press", "release"}) == 0); }},
            {"press", "[time]", "pressed now; with a time (20ms, 5ms), let go again after it: a tap or a held press",
             [](Switch& s, const Value& v) {
               if (v.text().empty()) return s.press(true);
               const Duration span = v.duration();
               // A zero time would put the press and the release at the same instant.
               if (static_cast<Picos>(span) == 0) throw BadValue{"a time above zero, such as 5ms, or nothing"};
               s.press_for(span);
             }},
            {"release", "", "let go now", [](Switch& s, const Value&) { s.press(false); }},
        },
}};

}  // namespace

// Matching is exact, so "High" is not accepted. An unknown word gives nullopt, which leaves the
// wording of the error to the caller.
std::optional<Drive> drive_named(std::string_view text, bool allow_float) {
  if (text == "high" || text == "1" || text == "HIGH") return Drive::High;
  if (text == "low" || text == "0" || text == "LOW") return Drive::Low;
  if (allow_float && (text == "float" || text == "none" || text == "open")) return Drive::Float;
  return std::nullopt;
}

const ModelDecl& Switch::pin_settings() {
  static const ModelDecl decl{
      .heading = "any pin",
      .kind = "pin",
      .params = {{"PNNN", "", "", "drive it from outside",
                  [](Device& d, const Value& v) {
                    // The cast is unchecked: these settings may only be applied to a Switch.
                    auto& sw = static_cast<Switch&>(d);
                    const std::string_view text = v.text();
                    if (text.starts_with("bounce:")) {
                      // The prefix is 7 characters long, so "bounce:low" leaves "low". Float is
                      // refused here because a bounce alternates between two opposite levels.
                      const auto level = drive_named(text.substr(7), false);
                      if (!level) {
                        throw SettingError("bad level '" + std::string(text.substr(7)) + "' for " +
                                           std::string(v.key()) + " (high or low)");
                      }
                      return sw.bounce(*level, sw.bounce_edges(), sw.bounce_spacing());
                    }
                    const auto level = drive_named(text, true);
                    if (!level) {
                      throw SettingError("bad value '" + std::string(text) + "' for " + std::string(v.key()) +
                                         " (high, low, float or bounce:high|low)");
                    }
                    sw.drive(*level);
                  },
                  "high|low|float|bounce:high|bounce:low"}},
      .named_by_param = true,
  };
  return decl;
}

Switch::Switch(PartContext context, std::string id, PinId pin, bool pull_up)
    : Part(kType, std::move(id)), scheduler_(context.scheduler), ports_(context.ports), pin_(pin), pull_up_(pull_up) {
  if (pull_up_) ports_.drive(pin_, kBoardPullUp);
}

// Without a pull-up, a released contact leaves the pin floating.
Drive Switch::contact(bool down) const {
  if (down) return Drive::Low;
  return pull_up_ ? kBoardPullUp : Drive::Float;
}

void Switch::press(bool down) { drive(contact(down)); }

// press() must come first: it empties pending_, and would cancel the release if that were queued
// before it. A second tap therefore restarts the time: 20 ms taps at 0 and 10 ms release once, at
// 30 ms. The event drives the port itself, since drive() would cancel the handles in pending_,
// this event's own among them.
void Switch::press_for(Duration span) {
  press(true);
  pending_.push_back(scheduler_.after(span, [this] {
    contact_moved(false);
    ports_.drive(pin_, contact(false));
  }));
}

void Switch::drive(Drive d) {
  cancel_bounce();
  // Any low level counts as pressed, even one set through pin_settings(); high, pull-up and float
  // count as released.
  contact_moved(d == Drive::Low);
  ports_.drive(pin_, d);
}

void Switch::bounce(Drive final, int edges, Duration spacing) {
  bounce_between(final, final == Drive::High ? Drive::Low : Drive::High, edges, spacing);
}

void Switch::bounce_between(Drive final, Drive other, int edges, Duration spacing) {
  cancel_bounce();
  // Even indexes drive `final`, so an odd count is needed to end there: 4 becomes 5, and 0 becomes
  // 1. Seven edges 200 us apart settle 1.2 ms after the start, as the first has no delay.
  if (edges % 2 == 0) ++edges;
  for (int i = 0; i < edges; ++i) {
    const Drive d = i % 2 == 0 ? final : other;
    pending_.push_back(scheduler_.after(spacing * i, [this, d] {
      contact_moved(d == Drive::Low);
      ports_.drive(pin_, d);
    }));
  }
}

void Switch::contact_moved(bool down) {
  if (pressed_ == down) return;
  // Stored before the report, so a listener that reads the state back sees the new value.
  pressed_ = down;
  changed("pressed", scheduler_.now());
}

void Switch::cancel_bounce() {
  // Handles remain here after their events have run, so the scheduler is also asked to cancel
  // finished ones.
  for (auto& h : pending_) scheduler_.cancel(h);
  pending_.clear();
}

}  // namespace vb
