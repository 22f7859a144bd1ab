// The console channel: standard output through `_write` to the UART, bytes on the wire at their bit
// times, and greeter's output as the terminal shows it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "cli_runner.hpp"
#include "board/sci.hpp"
#include "cli/session.hpp"

namespace {

const std::string kGreeting = "RA E2STUDIO\nHello World!.\n";
const std::string kBlock = "int_i=55\nfloat_i=66.20\nchar_i='hello e2studio'\n";

TEST(SciRate, ConsoleSettingGivesItsBitTime) {
  // SEMR BGDM, CKS 0, BRR 53 at PCLKA 100 MHz: 115,740.7 bit/s, 8.64 us a bit, 86.4 us a byte.
  EXPECT_EQ(vb::sci_bit_time(100'000'000, 0x40, 0, 53, 0), vb::ns(8640));
  EXPECT_EQ(vb::sci_bit_time(100'000'000, 0x40, 0, 162, 0), vb::ns(26080));  // 38,343 bit/s
  EXPECT_EQ(vb::sci_bit_time(100'000'000, 0x00, 1, 53, 0), vb::ns(8640) * 4 * 2);
}

TEST(Console, StandardOutputReachesThePortOnlyAtNewlinesAndInFullBuffers) {
  vboard::Session s("consoleprobe");
  s.start();
  auto stage = [&] { return s.numeric("probe_stage"); };
  ASSERT_TRUE(s.run_until_condition(vb::ms(5), [&] { return stage() == 1; }, vb::us(100)));
  EXPECT_EQ(s.numeric("probe_write_zero"), 0);
  EXPECT_EQ(s.numeric("probe_write_negative"), -3);
  s.run_for(vb::ms(5));
  EXPECT_EQ(s.console()->received(), "");  // no newline yet: nothing on the wire
  ASSERT_TRUE(s.run_until_condition(vb::ms(300), [&] { return stage() == 3; }, vb::us(100)));
  // 1499 bytes without a newline: one full 1024-byte piece leaves, the rest waits.
  s.run_for(vb::ms(150));
  EXPECT_EQ(s.console()->received(), "no newline yet done\n" + std::string(1024, 'x'));
  ASSERT_TRUE(s.run_until_condition(vb::ms(500), [&] { return stage() == 5; }, vb::us(100)));
  s.run_for(vb::ms(5));
  EXPECT_EQ(s.console()->received(),
            "no newline yet done\n" + std::string(1499, 'x') + "\n\xFF\x80\n");  // bytes as they are
  EXPECT_EQ(s.console()->framing_errors(), 0u);
}

TEST(Greeter, ExactBytesAndAPassOfAbout1004ms) {
  vboard::Session s("greeter");
  s.start();
  auto& out = s.console()->received();
  ASSERT_TRUE(s.run_until_condition(vb::seconds(1), [&] { return out.size() == kGreeting.size(); }));
  // The two greetings take 26 bytes of 86.4 us each, back to back from the first start bit; the terminal
  // has the last byte once it has sampled its stop bit.
  vb::Picos first_start = 0;
  bool idle_seen = false;
  for (const auto& c : s.board().ports.trace()) {
    if (c.pin != 0x0109) continue;
    if (c.level) idle_seen = true;
    if (!c.level && idle_seen) {
      first_start = c.when;
      break;
    }
  }
  const double expected = static_cast<double>(first_start + vb::ns(86400) * 25 + vb::bit_time_for(115200) * 19 / 2);
  EXPECT_NEAR(static_cast<double>(s.board().now()), expected, static_cast<double>(vb::us(5)));
  auto blocks_done = [&](int n) {
    return [&out, n] { return out.size() == kGreeting.size() + static_cast<std::size_t>(n) * kBlock.size(); };
  };
  ASSERT_TRUE(s.run_until_condition(vb::seconds(2), blocks_done(1)));
  const vb::Picos first = s.board().now();
  ASSERT_TRUE(s.run_until_condition(vb::seconds(3), blocks_done(2)));
  const vb::Picos pass = s.board().now() - first;
  EXPECT_GT(pass, vb::ms(1004));
  EXPECT_LT(pass, vb::ms(1005));
  EXPECT_EQ(out, kGreeting + kBlock + kBlock);
}

TEST(Greeter, ReceivedBytesAreDroppedAndLeaveTheFlagAlone) {
  vboard::Session s("greeter");
  s.start();
  s.run_for(vb::ms(100));
  s.console()->send("typed\r\n\xFF");
  s.run_for(vb::ms(2));
  EXPECT_EQ(s.watch("uart_send_complete_flag"), "0");
  s.run_for(vb::ms(1100));
  EXPECT_EQ(s.console()->received(), kGreeting + kBlock + kBlock);
}

TEST(Greeter, TransmitDataEmptyDoesNotSetTheFlag) {
  vboard::Session s("greeter");
  s.start();
  // The greeting's last byte is handed to the transmitter about one byte time before its stop bit ends;
  // in between the flag must still be false.
  auto& out = s.console()->received();
  ASSERT_TRUE(s.run_until_condition(vb::ms(10), [&] { return out.size() == 10; }));
  s.run_for(vb::us(40));
  EXPECT_EQ(s.watch("uart_send_complete_flag"), "0");
}

// A real terminal program reads greeter's lines through the pseudo-terminal.
TEST(ConsolePty, TerminalProgramReadsTheGreeting) {
  const char* python = cli_runner::python_with_pyserial();
  if (python == nullptr) GTEST_SKIP() << "pyserial (python3-serial) not installed";
  const std::string link = testing::TempDir() + "ttyGREETER" + std::to_string(getpid());  // apart from other runs of the suite
  const std::string out = testing::TempDir() + "greeter_pty.txt";
  const std::string cmd =
      std::string(VBOARD_CLI) + " run greeter --for 3s --realtime --console pty:" + link + " 2>/dev/null & " +
      "for i in $(seq 50); do [ -e " + link + " ] && break; sleep 0.05; done; " + python +
      " -c \"import serial,sys; s=serial.Serial('" + link + "',115200,timeout=2.5); " +
      "sys.stdout.buffer.write(s.read(200))\" > " + out + "; wait";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(out, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_NE(ss.str().find("int_i=55\nfloat_i=66.20\n"), std::string::npos) << ss.str();
}

}  // namespace
