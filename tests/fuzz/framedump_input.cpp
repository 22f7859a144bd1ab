// Console input into framedump: bursts of any bytes at any spacing, typed at the terminal's line rate.
// Whatever arrives, every byte sent is accounted for once the last dump is out: the data lines of the
// dumps (one per byte, including bytes that came in while a dump was printed) plus the bytes they say were
// dropped equal the bytes sent.
#include <cstdint>
#include <regex>
#include <string>

#include "tests/fuzz/fuzz_board.hpp"
#include "tests/fuzz/fuzz_input.hpp"

namespace {

// How often `text` holds `what`.
std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The sum of every "NAME=N" the console showed.
std::size_t sum_of(const std::string& text, const std::string& name) {
  std::size_t total = 0;
  const std::regex line(name + "=([0-9]+)\r\n");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    total += std::stoul((*it)[1].str());
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vboard;
  static Session session("framedump");
  session.board().ports.enable_trace(false);  // nothing here reads the pins' record
  fuzz::quiet(session);
  // A power-on reset per input; virtual time goes on from where the last input left it.
  session.start();
  session.run_until_condition(session.board().now() + vb::ms(50), [&] { return session.console_receiving(); });
  fuzz::Input in(data, size);
  std::size_t sent = 0;
  // Each burst: a gap before it (0 to 2.55 s, so bursts merge or stand apart), a length, its bytes.
  while (!in.empty()) {
    session.run_for(vb::ms(10) * in.byte());
    const auto burst = in.bytes(in.byte());
    session.console()->send(burst);
    sent += burst.size();
    session.run_until_condition(session.board().now() + vb::seconds(1),
                                [&] { return !session.console()->sending(); });
  }
  // The idle second that closes the last burst (the timer's next cycle end after it, so up to two
  // seconds), and its dump at 115200 bit/s.
  session.run_for(vb::seconds(2) + vb::ms(5) * (sent + 1));
  fuzz::expect_sound(session);
  const auto& shown = session.console()->received();
  const std::size_t accounted = count_of(shown, "data:[") + sum_of(shown, "dropped");
  if (accounted != sent) {
    fuzz::finding("sent " + std::to_string(sent) + " bytes, dumps account for " + std::to_string(accounted));
  }
  return 0;
}
