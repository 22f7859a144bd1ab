/*
 * Looks up and converts published values, and passes change notices to listeners. A notice carries
 * only a name and an instant; the listener reads the value itself.
 */
#include "board/observable.hpp"

#include <cstdio>

namespace vb {

// Linear search; the first of duplicate names wins, and a later `add` may invalidate the pointer.
const Reading* Readings::find(std::string_view name) const {
  for (const auto& [n, v] : items_) {
    if (n == name) return &v;
  }
  return nullptr;
}

std::string reading_text(const Reading& r) {
  struct Text {
    std::string operator()(bool b) const { return b ? "1" : "0"; }
    std::string operator()(std::int64_t n) const { return std::to_string(n); }
    std::string operator()(double d) const {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.9g", d);
      return buf;
    }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Bytes& b) const {
      std::string out;
      // Unsigned, since a negative char would sign-extend in `%02x`: byte 0x80 must give "80".
      for (const unsigned char c : b.data) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", c);
        out += hex;
      }
      return out;
    }
    std::string operator()(const Instant& i) const { return std::to_string(i.at); }
    std::string operator()(const ListMark&) const { return "[]"; }
  };
  return std::visit(Text{}, r);
}

// Text, bytes and list marks give nullopt, even text that spells a number.
std::optional<double> reading_number(const Reading& r) {
  if (const auto* b = std::get_if<bool>(&r)) return *b ? 1.0 : 0.0;
  if (const auto* n = std::get_if<std::int64_t>(&r)) return static_cast<double>(*n);
  if (const auto* d = std::get_if<double>(&r)) return *d;
  if (const auto* i = std::get_if<Instant>(&r)) return static_cast<double>(i->at);
  return std::nullopt;
}

std::size_t Observable::listen(Listener listener) {
  const bool first = listeners_.empty();
  listeners_.emplace_back(next_id_, std::move(listener));
  // Runs after the listener is stored, so a change told from here reaches it; runs again if the
  // list empties and refills.
  if (first) first_listener();
  return next_id_++;
}

void Observable::unlisten(std::size_t id) {
  std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

void Observable::tell(std::string_view name, Picos when) const {
  // A listener may stop listening while it hears: the list is walked by a copy.
  const auto listeners = listeners_;
  // A listener removed during this round still hears this change; one added waits for the next.
  for (const auto& [id, l] : listeners) l(name, when);
}

}  // namespace vb
