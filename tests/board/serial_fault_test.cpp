// Faults put on a serial channel for the error paths: a transmit-end that never comes, receive errors
// without a frame on the line, and the runner's `sciN.fault` that schedules them and says when each fired.
#include <gtest/gtest.h>

#include "run_events.hpp"

#include "board/clock_settings.hpp"
#include "board/sci.hpp"
#include "board/wiring.hpp"
#include "bsp_elc.h"
#include "cli/session.hpp"

namespace {

constexpr vb::PinId kTxd = 0x0109, kRxd = 0x010A;

struct Channel : ::testing::Test {
  Channel() {
    vb::clock_settings::apply(board.clocks);
    board.clocks_changed();
    board.ports.configure(kTxd, 0x05010000);
    board.ports.configure(kRxd, 0x05010000);
    sci.set_rate(0x40, 0, 53, 0);
    sci.enable(true, true);
    sci.set_interrupts(false, true, true);
    for (int s = 0; s < 4; ++s) board.irqs.slot(s).event = static_cast<std::uint16_t>(ELC_EVENT_SCI9_RXI + s);
    sci.on_fault = [this](const std::string& what) { told.push_back(what); };
  }
  void run(vb::Duration span) { run_events(board, span); }
  bool pending(int slot) { return board.irqs.slot(slot).pending; }
  vb::Board board;
  vb::Sci& sci = board.add<vb::Sci>(board, 9, vb::SciPins{kTxd, kRxd});
  std::vector<std::string> told;
};

TEST_F(Channel, LostTransmitEndRaisesNothingOnceAndTheNextWriteCompletes) {
  sci.lose_next_transmit_end();
  sci.write_tdr('A');
  run(vb::us(200));
  EXPECT_TRUE(sci.transmit_end());  // the byte went out
  EXPECT_FALSE(pending(2));         // but no transmit-end interrupt
  EXPECT_EQ(told, std::vector<std::string>{"SCI9 transmit-end lost: the write never completes"});
  sci.write_tdr('B');
  run(vb::us(200));
  EXPECT_TRUE(pending(2));
}

TEST_F(Channel, InjectedReceiveErrorsSetTheirFlagsAndRaiseTheErrorInterrupt) {
  struct Case {
    vb::ReceiveError error;
    std::uint8_t flags;
    bool line_break;
  };
  const Case cases[] = {
      {vb::ReceiveError::Framing, vb::ssr::kFer, false},
      {vb::ReceiveError::Parity, vb::ssr::kPer, false},
      {vb::ReceiveError::Overrun, vb::ssr::kOrer, false},
      {vb::ReceiveError::Break, vb::ssr::kFer, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.error));
    sci.clear_errors();
    board.irqs.clear_pending(3);
    EXPECT_TRUE(sci.inject(c.error));
    EXPECT_EQ(sci.status() & (vb::ssr::kFer | vb::ssr::kPer | vb::ssr::kOrer), c.flags);
    EXPECT_EQ(sci.break_seen(), c.line_break);
    EXPECT_TRUE(pending(3));
  }
  sci.enable(true, false);
  sci.clear_errors();
  EXPECT_FALSE(sci.inject(vb::ReceiveError::Parity));  // a receiver that is off sees nothing
  EXPECT_FALSE(sci.parity_error());
}

TEST(SerialFaultSetting, FiresAtItsInstantAndSaysSo) {
  struct Case {
    const char* value;
    const char* said;  // after the instant
  };
  const Case cases[] = {
      {"5ms:parity", "SCI9 receiver: parity error"},
      {"5ms:break", "SCI9 receiver: break"},
      {"hang", "SCI9 transmit-end lost: the write never completes"},  // greeter's first greeting
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    vboard::Session s("greeter");
    s.start();
    s.set("sci9.fault", c.value);
    testing::internal::CaptureStderr();
    s.run_for(vb::ms(10));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said.substr(0, 9), "[vboard] ");
    EXPECT_EQ(said.substr(said.find(": ") + 2), std::string(c.said) + "\n");
    if (std::string_view(c.value).starts_with("5ms")) {
      EXPECT_EQ(said.substr(9, 10), "5.000 ms: ");
    }
  }
}

TEST(SerialFaultSetting, BadChannelTimeOrKindIsOneClearLine) {
  struct Case {
    const char* key;
    const char* value;
    const char* message;
  };
  const Case cases[] = {
      {"sci3.fault", "hang", "no serial channel 'sci3' (sci0, sci9)"},
      {"sci0.fault", "later:hang", "bad time 'later' for sci0.fault"},
      {"sci0.fault", "1s:smoke", "bad fault 'smoke' for SCI0 (hang, framing, parity, overrun or break)"},
  };
  vboard::Session s("greeter");
  s.start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    try {
      s.set(c.key, c.value);
      ADD_FAILURE() << "accepted";
    } catch (const vboard::UsageError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace

namespace {

// Line noise on the console's receive line, said with its instant and pin on standard error. Glitches
// shorter than half a bit are no start bit to the receiver: no byte, no error, and a line typed while they
// last follows them intact and is answered.
TEST(ConsoleNoise, SaysWhenItFiredAndALineTypedDuringItIsAnswered) {
  vboard::Session s("radiobridge");
  s.set("module.present", "0");
  s.start();
  const std::string& out = s.console()->received();
  ASSERT_TRUE(s.run_until_condition(vb::seconds(5), [&] { return out.find("[READY]") != std::string::npos; }));
  s.run_for(vb::ms(100));
  const std::size_t from = out.size();
  const vb::Picos at = s.board().now() + vb::ms(5);
  s.set("console.fault", vb::format_duration(at) + ":noise");
  testing::internal::CaptureStderr();
  s.run_for(vb::ms(5));
  s.console()->send("!status\r");
  s.run_for(vb::ms(50));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[vboard] " + vb::format_duration(at) + ": line noise on " +
                vb::pin_name(vb::wiring::sci(vb::wiring::kConsoleSci)->rxd) + "\n");
  EXPECT_EQ(out.substr(from),
            "[STATUS] baud=38400 connect=0 echo=0 ble_errors=0 ble_lost=0 pc_errors=0 pc_lost=0\r\n");
  for (const char* bad : {"1s:smoke", "noise", "soon:noise"}) {
    SCOPED_TRACE(bad);
    try {
      s.set("console.fault", bad);
      ADD_FAILURE() << "accepted";
    } catch (const vboard::UsageError& e) {
      const std::string said = e.what();
      EXPECT_EQ(said.find('\n'), std::string::npos);
      EXPECT_NE(said.find("for console.fault"), std::string::npos) << said;
    }
  }
}

}  // namespace
