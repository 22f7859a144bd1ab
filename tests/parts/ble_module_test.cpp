// The BLE module on its own: a terminal on the board's side of the module connector types commands and
// reads the answers off the wire; the test holds the reset and supply pins as the board's program would.
#include <gtest/gtest.h>

#include <sstream>

#include "run_events.hpp"

#include "board/board.hpp"
#include "board/clock_settings.hpp"
#include "board/sci.hpp"
#include "board/wiring.hpp"
#include "cli/scenario.hpp"
#include "cli/session.hpp"
#include "parts/ble_module.hpp"
#include "parts/serial_terminal.hpp"

namespace {

// The module answers 20 ms after it is powered and out of reset.
constexpr auto kBootTime = vb::ms(20);

using vb::wiring::kModule;

struct ModuleBench : ::testing::Test {
  ModuleBench() { term.set_baud(38400); }
  // Reset and supply both high: the module boots.
  void power_up() {
    board.ports.drive(kModule.reset, vb::Drive::High);
    board.ports.drive(kModule.power, vb::Drive::High);
  }
  void run(vb::Duration span) { run_events(board, span); }
  // Types `command` and gives the module time to answer.
  std::string ask(const std::string& command) {
    const auto before = term.received().size();
    term.send(command);
    run(vb::ms(20));
    return term.received().substr(before);
  }
  bool connected() { return board.ports.level(kModule.connected); }

  vb::Board board;
  vb::BleModule& module = board.add<vb::BleModule>(
      board, "module", vb::BleModule::Pins{kModule.txd, kModule.rxd, kModule.reset, kModule.power, kModule.connected});
  vb::SerialTerminal& term = board.add<vb::SerialTerminal>(board, "board", kModule.rxd, kModule.txd);
};

TEST_F(ModuleBench, AnswersThePresenceTestAndTheQueriesAtEitherRate) {
  struct Case {
    const char* command;
    const char* answer;
  };
  const Case cases[] = {
      {"AT?\r\n", "AT\r\nOK\r\n"},
      {"AT\r\n", "OK\r\n"},
      {"AT+VER?\r\n", "+VER:VB-AT 2.1.4\r\nOK\r\n"},
      {"AT+NAME?\r\n", "+NAME:VBOARD-BLE\r\nOK\r\n"},
      {"AT+MAC?\r\n", "+MAC:C4:7F:51:0B:2E:93\r\nOK\r\n"},
      {"AT+TX_POWER?\r\n", "+TX_POWER:0dBm\r\nOK\r\n"},
      {"AT+ADV_PARAM?\r\n", "+ADV_PARAM:100ms,150ms,7\r\nOK\r\n"},
      {"AT+CON_PARAM?\r\n", "+CON_PARAM:15ms,30ms,0,4000ms\r\nOK\r\n"},
      {"AT+FOO?\r\n", "ERROR\r\n"},
      {"AT+RESET\r\n", "ERROR\r\n"},
      {"hello\r\n", "ERROR\r\n"},
      {"\r\n", ""},
  };
  power_up();
  run(vb::ms(50));
  for (std::uint64_t baud : {38400u, 115200u}) {
    module.set_baud(baud);
    term.set_baud(baud);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.command) + " at " + std::to_string(baud));
      EXPECT_EQ(ask(c.command), c.answer);
    }
    EXPECT_EQ(ask("AT+BAUD?\r\n"), "+BAUD:" + std::to_string(baud) + "\r\nOK\r\n");
  }
  EXPECT_EQ(term.framing_errors(), 0u);
}

TEST_F(ModuleBench, AtTheOtherRateTheTerminalSeesNoAnswerItCanRead) {
  power_up();
  run(vb::ms(50));
  module.set_baud(115200);
  const auto seen = ask("AT?\r\n");  // typed at 38400
  EXPECT_EQ(seen.find("AT\r"), std::string::npos);
  EXPECT_EQ(seen.find("OK"), std::string::npos);
}

TEST_F(ModuleBench, BootsShortlyAfterResetAndSupplyAreBothHigh) {
  struct Case {
    const char* what;
    bool reset, power;
    vb::Duration wait;
    bool answers;
  };
  const Case cases[] = {
      {"both high, booted", true, true, kBootTime, true},
      {"both high, still booting", true, true, kBootTime - vb::ms(1), false},
      {"held in reset", false, true, vb::ms(100), false},
      {"supply off", true, false, vb::ms(100), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    board.ports.drive(kModule.reset, vb::Drive::Low);
    board.ports.drive(kModule.power, vb::Drive::Low);
    run(vb::ms(1));
    board.ports.drive(kModule.reset, c.reset ? vb::Drive::High : vb::Drive::Low);
    board.ports.drive(kModule.power, c.power ? vb::Drive::High : vb::Drive::Low);
    run(c.wait);
    EXPECT_EQ(module.booted(), c.answers);
    EXPECT_EQ(ask("AT?\r\n") == "AT\r\nOK\r\n", c.answers);
  }
}

TEST_F(ModuleBench, AbsentModuleAnswersNothingAndItsLineStaysIdle) {
  module.set_present(false);
  module.set_phone_connected(true);
  power_up();
  board.ports.enable_trace(true);
  run(vb::ms(50));
  EXPECT_EQ(ask("AT?\r\n"), "");
  EXPECT_TRUE(board.ports.level(kModule.rxd));  // held high by the board's resistor
  for (const auto& change : board.ports.trace()) EXPECT_NE(change.pin, kModule.rxd);
  EXPECT_FALSE(connected());
}

TEST_F(ModuleBench, ConnectionOutputIsHighWhileAPhoneIsConnectedToARunningModule) {
  testing::internal::CaptureStderr();
  module.set_phone_connected(true);  // before the module is up: the output waits for it
  EXPECT_FALSE(connected());
  power_up();
  run(kBootTime + vb::ms(1));
  EXPECT_TRUE(connected());
  run(vb::ms(10));
  module.set_phone_connected(false);
  EXPECT_FALSE(connected());
  module.set_phone_connected(true);
  board.ports.drive(kModule.reset, vb::Drive::Low);  // a reset drops the connection
  EXPECT_FALSE(connected());
  const std::string notes = testing::internal::GetCapturedStderr();
  EXPECT_EQ(notes,
            "[vboard] 20.000 ms: phone connected\n"
            "[vboard] 31.000 ms: phone disconnected\n"
            "[vboard] 31.000 ms: phone connected\n"
            "[vboard] 31.000 ms: phone disconnected\n");
}

TEST_F(ModuleBench, PhoneDataReachesTheWireInChunksOneConnectionIntervalApart) {
  module.set_chunk(4);
  module.set_interval(vb::ms(10));
  module.set_phone_connected(true);
  power_up();
  run(vb::ms(30));
  // The instant each byte arrived at the terminal.
  std::vector<vb::Picos> arrivals;
  term.on_byte = [&](std::uint8_t) { arrivals.push_back(board.now()); };
  const vb::Picos t0 = board.now();
  testing::internal::CaptureStderr();
  module.phone_send("0123456789");
  run(vb::ms(50));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(term.received(), "0123456789");
  ASSERT_EQ(arrivals.size(), 10u);
  const vb::Duration byte_time = vb::bit_time_for(38400) * 10;
  // Chunks of 4, 4 and 2 bytes, the first after one interval; back to back within a chunk.
  for (std::size_t i = 0; i < arrivals.size(); ++i) {
    SCOPED_TRACE(i);
    const vb::Picos chunk_start = t0 + vb::ms(10) * (i / 4 + 1);
    const vb::Picos bit = vb::bit_time_for(38400);
    // The terminal takes a byte at the middle of its stop bit.
    EXPECT_EQ(arrivals[i], chunk_start + byte_time * (i % 4) + bit * 9 + bit / 2);
  }
}

TEST_F(ModuleBench, StreamingPhoneSendsAChunkEveryIntervalAndEveryByteReachesTheWire) {
  testing::internal::CaptureStderr();
  module.set_phone_streaming(true);  // waits for the connection
  module.set_phone_connected(true);
  power_up();
  run(vb::seconds(1) + kBootTime);
  module.set_phone_streaming(false);
  run(vb::ms(100));
  testing::internal::GetCapturedStderr();
  // 20 bytes per 15 ms for the second the link was up.
  EXPECT_EQ(module.phone_sent(), 20u * (1000 / 15));
  std::string pattern;
  for (std::uint64_t i = 0; i < module.phone_sent(); ++i) pattern.push_back(static_cast<char>('0' + i % 10));
  EXPECT_EQ(term.received(), pattern);
}

// A phone that sends faster than the UART takes fills the module's transmit buffer: what does not fit is
// dropped and counted, and said once; every byte the phone sent is on the wire, dropped or still held.
// The terminal keeps only the last bytes it was asked to keep, and counts the rest.
TEST_F(ModuleBench, AStreamFasterThanTheLineDropsWhatTheTransmitBufferCannotHold) {
  module.set_chunk(512);
  module.set_interval(vb::ms(1));
  term.keep_received(64);
  std::uint64_t wire = 0;
  term.on_byte = [&](std::uint8_t) { ++wire; };
  testing::internal::CaptureStderr();
  module.set_phone_streaming(true);
  module.set_phone_connected(true);
  power_up();
  run(vb::seconds(2) + kBootTime);
  const std::string said = testing::internal::GetCapturedStderr();
  // 512 bytes a millisecond against 3840 a second on the line.
  EXPECT_EQ(module.phone_sent(), 512u * 2000);
  EXPECT_GT(module.dropped(), module.phone_sent() * 9 / 10);
  // Every byte the phone sent is on the wire, dropped, or in the buffer (one more in the UART).
  const std::uint64_t held = module.phone_sent() - module.dropped() - wire;
  EXPECT_LE(held, vb::BleModule::kTransmitBuffer + 1);
  EXPECT_GE(held, vb::BleModule::kTransmitBuffer - 512);
  EXPECT_EQ(term.received_count(), wire);
  EXPECT_LE(term.received().size(), 2u * 64);
  EXPECT_EQ(term.received_start() + term.received().size(), wire);
  EXPECT_NE(module.status().find(std::to_string(module.dropped()) + " bytes dropped (transmit buffer full)"),
            std::string::npos)
      << module.status();
  const std::string told = "transmit buffer full (4096 bytes): bytes for the board dropped\n";
  ASSERT_NE(said.find(told), std::string::npos) << said;
  EXPECT_EQ(said.find(told, said.find(told) + 1), std::string::npos) << "told once: " << said;
}

TEST_F(ModuleBench, PhoneReceivesWhatTheModuleGetsOnlyWhileConnected) {
  testing::internal::CaptureStderr();
  power_up();
  run(vb::ms(30));
  EXPECT_EQ(ask("before\r\n"), "ERROR\r\n");
  module.set_phone_connected(true);
  EXPECT_EQ(ask("hello\r\n"), "");  // data, not a command
  EXPECT_EQ(ask("AT+NAME?\r\n"), "+NAME:VBOARD-BLE\r\nOK\r\n");  // still answered
  module.set_phone_connected(false);
  ask("after\r\n");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(module.phone_received(), "hello\r\nAT+NAME?\r\n");
}

TEST_F(ModuleBench, PhoneDataSentWithNoConnectionIsLostAndSaysSo) {
  power_up();
  run(vb::ms(30));
  testing::internal::CaptureStderr();
  module.phone_send("lost");
  run(vb::ms(50));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vboard] 30.000 ms: phone not connected: 4 bytes not sent\n");
  EXPECT_EQ(term.received(), "");
}

// The board's own receiver on the line: what each fault looks like to the chip.
struct ModuleOnSci : ModuleBench {
  ModuleOnSci() {
    board.ports.configure(kModule.rxd, vb::pfs::peripheral(vb::wiring::sci_function(0)));
    vb::clock_settings::apply(board.clocks);
    board.clocks_changed();
    sci.set_rate(0x40, 0, 161, 0);  // 38,580 bit/s
    sci.enable(false, true);
    power_up();
    run(vb::ms(30));
  }
  vb::Sci& sci = board.add<vb::Sci>(board, 0, vb::SciPins{kModule.txd, kModule.rxd});
};

TEST_F(ModuleOnSci, EachLineFaultShowsOnTheBoardsReceiverAndSaysWhenItFired) {
  struct Case {
    vb::LineFault fault;
    bool framing, line_break;
    const char* note;
  };
  const Case cases[] = {
      {vb::LineFault::Framing, true, false, "framing error on P410"},
      {vb::LineFault::Break, true, true, "break on P410"},
      {vb::LineFault::Noise, false, false, "line noise on P410"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    sci.clear_errors();
    if (sci.rdr_full()) sci.read_rdr();
    const vb::Picos t0 = board.now();
    testing::internal::CaptureStderr();
    module.inject(c.fault);
    run(vb::ms(5));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[vboard] " + vb::format_duration(t0) + ": " + c.note + "\n");
    EXPECT_EQ(sci.framing_error(), c.framing);
    EXPECT_EQ(sci.break_seen(), c.line_break);
    EXPECT_TRUE(board.ports.level(kModule.rxd));  // the line is handed back idle
  }
}

TEST_F(ModuleOnSci, AnAnswerQueuedDuringAFaultFollowsItIntact) {
  testing::internal::CaptureStderr();
  term.send("AT?\r\n");
  run(vb::us(1400));  // the command is in; its answer is due in 2 ms
  module.inject(vb::LineFault::Break);
  run(vb::ms(20));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(sci.break_seen());
  EXPECT_EQ(term.received().substr(term.received().size() - 8), "AT\r\nOK\r\n");
}

}  // namespace

namespace {

// In a scenario: the connection output on the board's pin, and waiting for what the phone received.
TEST(ModuleScenario, WaitsForWhatThePhoneReceivedAndSaysWhatItSawWhenItIsNotThere) {
  testing::internal::CaptureStderr();
  std::ostringstream log;
  const auto result = vboard::run_scenario(VBOARD_SOURCE_DIR "/tests/fixtures/modulebench/phone.yaml", log);
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(result.passed);
  EXPECT_NE(log.str().find("step 7 (wait-received) passed"), std::string::npos) << log.str();
  EXPECT_EQ(result.message.substr(0, result.message.find(" at ")),
            "phone hears the module: step 8 (expect-received): phone expected to receive \"more\", saw \"\xFF\"");
}

}  // namespace

namespace {

TEST(ModuleSettings, PhoneSendAtAnInstantReachesTheBoardsReceivePin) {
  vboard::Session s("modulebench");
  s.start();
  for (const auto& [k, v] : {std::pair{"pin.P412", "high"}, {"pin.P609", "high"}, {"module.connected", "1"},
                             {"phone.send", "40ms:hi"}, {"phone.send", "60ms:\\x00!"}}) {
    s.set(k, v);
  }
  testing::internal::CaptureStderr();
  s.run_for(vb::ms(100));
  // The bench program reads two inputs nothing is wired to: each floating read is warned once.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[vboard] warning: the firmware reads P005 at 427.000 us while nothing drives or pulls it: it floats "
            "(read as low)\n"
            "[vboard] warning: the firmware reads P006 at 427.240 us while nothing drives or pulls it: it floats "
            "(read as low)\n"
            "[vboard] 20.000 ms: phone connected\n");
  EXPECT_EQ(s.part("phone")->status(), "connected, sent 4 bytes, received 0 bytes");
  // Each byte's start bit on P410, the first a connection interval after the phone sent it.
  std::vector<vb::Picos> falls;
  vb::Picos last_rise = 0;
  for (const auto& c : s.board().ports.trace()) {
    if (c.pin != vb::wiring::kModule.rxd) continue;
    if (!c.level && c.when - last_rise > vb::bit_time_for(38400) * 2) falls.push_back(c.when);
    if (c.level) last_rise = c.when;
  }
  ASSERT_GE(falls.size(), 2u);
  EXPECT_EQ(falls[0], vb::ms(55));
}

TEST(ModuleSettings, BadValuesSayWhatTheyTake) {
  vboard::Session s("modulebench");
  s.start();
  for (const auto& [k, v] : {std::pair{"module.baud", "9600"}, {"phone.send", "hello"}, {"phone.send", "soon:hi"},
                             {"module.fault", "1s:smoke"}, {"module.interval", "0ms"}}) {
    SCOPED_TRACE(k);
    try {
      s.set(k, v);
      ADD_FAILURE() << "accepted " << v;
    } catch (const vboard::UsageError& e) {
      const std::string said = e.what();
      EXPECT_EQ(said.find('\n'), std::string::npos);
      EXPECT_NE(said.find(std::string("for ") + k), std::string::npos) << said;
    }
  }
}

}  // namespace
