// The module link of radiobridge: whatever a phone sends through the module, in whatever pieces and with
// whatever faults on the line, the firmware keeps running: no fault, no failed assertion, no parked CPU.
#include <cstdint>
#include <string>

#include "tests/fuzz/fuzz_board.hpp"
#include "tests/fuzz/fuzz_input.hpp"
#include "parts/ble_module.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vboard;
  static Session session("radiobridge");
  session.board().ports.enable_trace(false);  // nothing here reads the pins' record
  fuzz::quiet(session);
  session.start();
  session.set("module.connected", "1");
  auto& module = static_cast<vb::BleModule&>(*session.part("module"));
  // The bridge finds the module's rate and settles into its loop first.
  session.run_for(vb::ms(400));
  fuzz::Input in(data, size);
  // Each piece: a gap (0 to 255 ms), what happens (bytes from the phone, or a fault on the line), its bytes.
  while (!in.empty()) {
    session.run_for(vb::ms(1) * in.byte());
    const std::uint8_t what = in.byte();
    switch (what % 8) {
      case 0: module.inject(vb::LineFault::Framing); break;
      case 1: module.inject(vb::LineFault::Break); break;
      case 2: module.inject(vb::LineFault::Noise); break;
      default: module.phone_send(in.bytes(what / 8));
    }
  }
  session.run_for(vb::ms(300));
  fuzz::expect_sound(session);
  return 0;
}
