// A push switch on a port pin: pressed, its contact pulls the pin low; released, it lets go, and a pull-up
// resistor on the board (where the wiring has one) holds the pin high. Its contact may bounce.
//
// It also serves as the generic driver of any pin from outside (`pin.PNNN=high|low|float`): drive() puts
// a level on the pin whatever the contact would do.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parts/part.hpp"

namespace vb {

// A level as users write it: high/low/1/0, and float (none, open) when allowed.
std::optional<Drive> drive_named(std::string_view text, bool allow_float);

class Switch : public Part {
 public:
  static constexpr std::string_view kType = "switch";
  // `pull_up`: the board holds the pin high while nothing else drives it.
  Switch(PartContext context, std::string id, PinId pin, bool pull_up = false);
  const std::string& name() const { return id(); }
  PinId pin() const { return pin_; }

  // The contact: pressed pulls the pin low, released leaves it to the board.
  void press(bool down);
  bool pressed() const { return pressed_; }
  // Pressed now and released `span` later (a held key, or a tap shorter than any debounce time). From a
  // scenario the same is `SW1.pressed` set to 1 and back to 0; from the command line a bounce of one
  // edge (`--set SW1.bounce_edges=1`) at two instants (`--control 50ms:SW1.bounce=press`, then
  // `--control 53ms:SW1.bounce=release`).
  void press_for(Duration span);

  // Drives the pin now; cancels any bounce still in progress.
  void drive(Drive d);
  Drive state() const { return ports_.external(pin_); }

  // A mechanical contact settling at `final`: `edges` alternating edges, `spacing` apart, starting now
  // with a move towards `final` and ending at it (an odd count does that).
  void bounce(Drive final, int edges, Duration spacing);
  // The contact bouncing into `down` with the declared edge count and spacing.
  void bounce_to(bool down) { bounce_between(contact(down), contact(!down), bounce_edges_, bounce_spacing_); }
  void set_bounce(int edges, Duration spacing) {
    bounce_edges_ = edges;
    bounce_spacing_ = spacing;
  }
  int bounce_edges() const { return bounce_edges_; }
  Duration bounce_spacing() const { return bounce_spacing_; }

  // What `--set pin.PNNN=` takes: the pin driven from outside by the switch on it (one made for it
  // where the program has none), named by the parameter.
  static const ModelDecl& pin_settings();

  std::string status() const override { return pin_name(pin_) + (pressed_ ? " pressed" : " released"); }
  // `pin` and `pressed`, told as the contact moves.
  void publish_state(Readings& out) const override {
    out.add("pin", pin_name(pin_));
    out.add("pressed", pressed_);
  }
  void reset() override { cancel_bounce(); }

 private:
  Drive contact(bool down) const;
  void bounce_between(Drive final, Drive other, int edges, Duration spacing);
  void cancel_bounce();
  void contact_moved(bool down);

  Scheduler& scheduler_;
  Ports& ports_;
  PinId pin_;
  bool pull_up_;
  bool pressed_ = false;
  int bounce_edges_ = 7;
  Duration bounce_spacing_ = us(200);
  std::vector<Scheduler::Handle> pending_;
};

}  // namespace vb
