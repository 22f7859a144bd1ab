// What a model or a part shows of itself, the same way for everything on the board: named values (`lit`,
// `pads.0.count`, `faults`), read when someone asks for them, and their changes at virtual instants for
// whoever listens. `--watch ID.NAME`, the end of a run's summary, the terminal's live view and the board
// page all read this and nothing else.
//
// A name with numbered parts ("pads.0.touched", "colours.3") is an element of a list, so that a reader
// can rebuild lists and records from the flat names. Publishing costs nothing until someone reads, and a
// change told while nobody listens costs one test of an empty list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "board/time.hpp"

namespace vb {

// Raw bytes (a display's memory), shown to a page as base64.
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};
// A virtual instant (a latch, the last event of a kind).
struct Instant {
  Picos at = 0;
  bool operator==(const Instant&) const = default;
};
// Marks a list that may hold no element, so that a reader still sees the list.
struct ListMark {
  bool operator==(const ListMark&) const = default;
};

using Reading = std::variant<bool, std::int64_t, double, std::string, Bytes, Instant, ListMark>;

// The values one publisher shows now, in the order it gave them.
class Readings {
 public:
  // Each value is made in its place in the list (a variant made apart and moved in trips GCC 12's
  // maybe-uninitialized warning at -O2).
  void add(std::string name, const Reading& value) { items_.emplace_back(std::move(name), value); }
  void add(std::string name, bool flag) { put<bool>(std::move(name), flag); }
  void add(std::string name, double number) { put<double>(std::move(name), number); }
  void add(std::string name, std::string text) { put<std::string>(std::move(name), std::move(text)); }
  void add(std::string name, const char* text) { put<std::string>(std::move(name), text); }
  void add(std::string name, Bytes bytes) { put<Bytes>(std::move(name), std::move(bytes)); }
  void add(std::string name, Instant at) { put<Instant>(std::move(name), at); }
  template <class T>
    requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
  void add(std::string name, T n) {
    put<std::int64_t>(std::move(name), static_cast<std::int64_t>(n));
  }
  // An empty list under `name`, which elements `name.N` may then fill.
  void list(std::string name) { put<ListMark>(std::move(name)); }

  const std::vector<std::pair<std::string, Reading>>& items() const { return items_; }
  // The value under `name`, or null.
  const Reading* find(std::string_view name) const;
  bool empty() const { return items_.empty(); }

 private:
  template <class T, class... Args>
  void put(std::string name, Args&&... args) {
    items_.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(name)),
                        std::forward_as_tuple(std::in_place_type<T>, std::forward<Args>(args)...));
  }
  std::vector<std::pair<std::string, Reading>> items_;
};

// A value for people: a flag 1 or 0, a number as C's %.9g prints it, text as it is, bytes in hex, an
// instant in picoseconds.
std::string reading_text(const Reading& r);
// A value as one number, if it is one (a flag 1 or 0, an instant in picoseconds).
std::optional<double> reading_number(const Reading& r);

class Observable {
 public:
  Observable() = default;
  // A copy is a new publisher: listeners stay with the original.
  Observable(const Observable&) {}
  Observable& operator=(const Observable&) { return *this; }
  virtual ~Observable() = default;

  // Its values now.
  virtual void publish(Readings& out) const { (void)out; }
  Readings readings() const {
    Readings r;
    publish(r);
    return r;
  }

  // `listener` hears the name of each value that changes and the virtual instant it changed at; the
  // number it gets back ends that with unlisten().
  using Listener = std::function<void(std::string_view name, Picos when)>;
  std::size_t listen(Listener listener);
  void unlisten(std::size_t id);
  bool listened() const { return !listeners_.empty(); }

 protected:
  // A published value changed at `when`.
  void changed(std::string_view name, Picos when) const {
    if (!listeners_.empty()) [[unlikely]]
      tell(name, when);
  }
  // The first listener came (so a publisher that must watch something to tell its changes starts now).
  virtual void first_listener() {}

 private:
  void tell(std::string_view name, Picos when) const;
  std::vector<std::pair<std::size_t, Listener>> listeners_;
  std::size_t next_id_ = 0;
};

}  // namespace vb
