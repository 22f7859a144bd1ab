// radiobridge on the board: the start-up probe with no module, and with a terminal on the module's lines
// that the test answers by hand at 38400 or 115200; the console line editor and its commands; bursts from
// the module dumped, echoed and counted; the console ring against a pasted block; the link callbacks'
// error counting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_runner.hpp"
#include "cli/session.hpp"
#include "console_times.hpp"
#include "parts/ble_module.hpp"
#include "r_uart_api.h"

namespace {

using vb::Picos;

const std::string kBanner = "\r\n=== radiobridge TEST v2 ===\r\nCONSOLE: SCI9 115200 8N1; BLE: SCI0 PMOD2\r\n";
const std::string kFail = "[PROBE FAIL] Check PMOD2, power, LPR and RESET. Use !probe to retry.\r\n";
const std::string kPass = "[PROBE PASS] Module AT response detected\r\n";
const std::string kReady =
    "[READY] PC line -> module; phone RX logged as HEX. !echo on enables BLE data echo.\r\n";
const std::string kCommands = "Commands: !status !probe !echo on !echo off !send TEXT\r\n";
const std::string kSent = "[SEND] Payload sent to module\r\n";
const std::string kEcho = "[ECHO] Sent received payload back to BLE\r\n";
const char* const kQueries[] = {"AT+VER?\r\n",  "AT+NAME?\r\n",     "AT+MAC?\r\n",      "AT+BAUD?\r\n",
                                "AT+TX_POWER?\r\n", "AT+ADV_PARAM?\r\n", "AT+CON_PARAM?\r\n"};

// The dump of module bytes as the console shows it.
std::string dump(const std::string& bytes) {
  std::string hex = "[BLE RX HEX] ", text;
  for (unsigned char c : bytes) {
    char pair[8];
    std::snprintf(pair, sizeof pair, "%02X ", c);
    hex += pair;
    text += (c >= 0x20 && c <= 0x7E) ? static_cast<char>(c) : '.';
  }
  return hex + "\r\n[BLE RX TXT] " + text + "\r\n";
}

std::string status_line(unsigned long baud, int connect, int echo, unsigned long ble_lost = 0,
                        unsigned long pc_lost = 0) {
  char buf[200];
  std::snprintf(buf, sizeof buf,
                "[STATUS] baud=%lu connect=%d echo=%d ble_errors=0 ble_lost=%lu pc_errors=0 pc_lost=%lu\r\n", baud,
                connect, echo, ble_lost, pc_lost);
  return buf;
}

// A terminal on the module's lines that answers each complete command line (ending in CR LF) it decodes
// from the board with the text `answer` gives for it; nothing when it gives none.
class HandModule {
 public:
  HandModule(vboard::Session& s, std::function<std::string(const std::string&)> answer)
      : terminal_(*dynamic_cast<vb::SerialTerminal*>(s.part("module"))), answer_(std::move(answer)) {
    previous_ = terminal_.on_byte;
    terminal_.on_byte = [this](std::uint8_t byte) {
      line_ += static_cast<char>(byte);
      if (line_.size() >= 2 && line_.compare(line_.size() - 2, 2, "\r\n") == 0) {
        const std::string reply = answer_(line_);
        line_.clear();
        if (!reply.empty()) terminal_.send(reply);
      }
      if (previous_) previous_(byte);
    };
  }
  ~HandModule() { terminal_.on_byte = previous_; }
  vb::SerialTerminal& terminal() { return terminal_; }

 private:
  vb::SerialTerminal& terminal_;
  std::function<std::string(const std::string&)> answer_;
  std::function<void(std::uint8_t)> previous_;
  std::string line_;
};

// Plausible answers of a module at the test's rate.
std::string module_answer(const std::string& line) {
  static const std::map<std::string, std::string> answers = {
      {"AT?\r\n", "AT\r\nOK\r\n"},           {"AT+VER?\r\n", "+VER:6.0.14\r\nOK\r\n"},
      {"AT+NAME?\r\n", "+NAME:vboard\r\nOK\r\n"}, {"AT+MAC?\r\n", "+MAC:48:23:35:00:00:01\r\nOK\r\n"},
      {"AT+BAUD?\r\n", "+BAUD:38400\r\nOK\r\n"},  {"AT+TX_POWER?\r\n", "+TX_POWER:0\r\nOK\r\n"},
      {"AT+ADV_PARAM?\r\n", "+ADV_PARAM:100\r\nOK\r\n"}, {"AT+CON_PARAM?\r\n", "+CON_PARAM:15\r\nOK\r\n"},
  };
  // A module that has just switched rate may still hold noise in front of the command.
  for (const auto& [command, answer] : answers) {
    if (line.size() >= command.size() && line.compare(line.size() - command.size(), command.size(), command) == 0) {
      return answer;
    }
  }
  return "";
}

// Runs until the console has shown `text` (from `from` on), at most `span` longer; the offset just after it.
std::size_t wait_console(vboard::Session& s, const std::string& text, vb::Duration span, std::size_t from = 0) {
  const std::string& out = s.console()->received();
  const bool seen = s.run_until_condition(s.board().now() + span, [&] { return out.find(text, from) != std::string::npos; });
  EXPECT_TRUE(seen) << "no \"" << text << "\"; console has: " << out.substr(from);
  const std::size_t at = out.find(text, from);
  return at == std::string::npos ? out.size() : at + text.size();
}

// A session of the fixture, started and past its start-up with its module answering; returns after the
// ready line.
struct Bridge {
  explicit Bridge(std::uint64_t module_baud = 38400,
                  std::function<std::string(const std::string&)> answer = module_answer)
      : s("bridgeterminal"), module(s, std::move(answer)) {
    s.set("module.baud", std::to_string(module_baud));
    s.start();
  }
  void ready() { wait_console(s, kReady, vb::seconds(8)); }
  // Runs until the periodic status line has just been printed, so that the next one is about a second away.
  void after_status() {
    s.run_for(vb::ms(50));
    const std::size_t from = out().size();
    wait_console(s, "[STATUS]", vb::ms(1500), from);
    wait_console(s, "\r\n", vb::ms(20), out().find("[STATUS]", from));
  }
  const std::string& out() { return s.console()->received(); }
  const std::string& to_module() { return module.terminal().received(); }
  vboard::Session s;
  HandModule module;
};

TEST(RadiobridgeStartUp, WithoutAModuleTheProbeFailsAfterAboutTwoAndAHalfSecondsAndReportsReady) {
  vboard::Session s("radiobridge");
  s.set("module.present", "0");
  console_times::Recorder times(s);
  s.start();
  const std::string& out = s.console()->received();
  const std::size_t end = wait_console(s, kReady, vb::seconds(5));
  const std::string empty_dump = dump("");
  const std::string probing = empty_dump + empty_dump;
  EXPECT_EQ(out.substr(0, end), kBanner + "[PROBE] baud=38400\r\n" + probing + "[PROBE] baud=115200\r\n" + probing +
                                    kFail + status_line(38400, 0, 0) + kReady);
  EXPECT_EQ(s.numeric("selected_baud"), 38400);
  // 500 ms for the module to come up, then per rate 50 ms of drain and two 600 ms windows, with the
  // console output between.
  const Picos fail_at = times.at(out.find(kFail));
  EXPECT_GT(fail_at, vb::ms(500) + vb::ms(2500));
  EXPECT_LT(fail_at, vb::ms(500) + vb::ms(2500) + vb::ms(150));
  // Then quiet but for the status line about once a second.
  s.run_for(vb::ms(2500));
  EXPECT_EQ(out.substr(end), status_line(38400, 0, 0) + status_line(38400, 0, 0));
}

TEST(RadiobridgeStartUp, ModuleAnsweringAt38400IsProbedAndQueriedSevenTimes) {
  Bridge b;
  const std::size_t end = wait_console(b.s, kReady, vb::seconds(8));
  std::string queried;
  for (const char* q : kQueries) queried += std::string("[QUERY] ") + q + dump(module_answer(q));
  EXPECT_EQ(b.out().substr(0, end), kBanner + "[PROBE] baud=38400\r\n" + dump("AT\r\nOK\r\n") + kPass + queried +
                                        status_line(38400, 0, 0) + kReady);
  std::string asked = "AT?\r\n";
  for (const char* q : kQueries) asked += q;
  EXPECT_EQ(b.to_module(), asked);
}

TEST(RadiobridgeStartUp, ModuleOnlyAt115200IsFoundThereAfterTwoAttemptsAt38400) {
  Bridge b(115200);
  const std::size_t end = wait_console(b.s, kReady, vb::seconds(8));
  const std::string& out = b.out();
  const std::size_t at_115200 = out.find("[PROBE] baud=115200\r\n");
  ASSERT_NE(at_115200, std::string::npos) << out;
  // Two attempts at 38400, each dumped, whatever the terminal made of them.
  const std::string before = out.substr(0, at_115200);
  EXPECT_EQ(before.find("[PROBE] baud=38400\r\n"), kBanner.size());
  std::size_t dumps = 0;
  for (std::size_t at = before.find("[BLE RX HEX]"); at != std::string::npos; at = before.find("[BLE RX HEX]", at + 1)) ++dumps;
  EXPECT_EQ(dumps, 2u);
  const std::string found = "[PROBE] baud=115200\r\n" + dump("AT\r\nOK\r\n") + kPass;
  EXPECT_EQ(out.substr(at_115200, found.size()), found);
  EXPECT_NE(out.substr(0, end).find(status_line(115200, 0, 0) + kReady), std::string::npos);
  EXPECT_EQ(b.s.numeric("selected_baud"), 115200);
}

// The probe against the ways a real module answers: what arrives in each 600 ms window at 38400 is
// dumped, and the probe passes on the attempt whose reply holds "AT" and a line end, or fails at both
// rates (no answer, or a bare OK) and works on at 38400.
TEST(RadiobridgeProbe, OutcomesAgainstTheModulesWaysOfAnswering) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> sets;
    std::vector<std::string> windows;  // the dumps at 38400, in order; passing after the last (if passes)
    bool passes;
  };
  const Case cases[] = {
      {"the usual answer", {}, {"AT\r\nOK\r\n"}, true},
      {"the command echoed before the answer", {{"module.echo", "1"}}, {"AT?\r\nAT\r\nOK\r\n"}, true},
      {"an answer 700 ms late: in the second window", {{"module.answer_delay", "700ms"}}, {"", "AT\r\nOK\r\n"}, true},
      {"no answer to the first command after reset", {{"module.deaf_first", "1"}}, {"", "AT\r\nOK\r\n"}, true},
      {"a banner at boot is drained unseen", {{"module.banner", "+READY\\r\\n"}}, {"AT\r\nOK\r\n"}, true},
      {"a banner after a slow boot lands in the first window",
       {{"module.banner", "+READY\\r\\n"}, {"module.boot_time", "600ms"}},
       {"+READY\r\n", "AT\r\nOK\r\n"},
       true},
      {"answers held back past both windows by a slow span", {{"module.slow", "0s:1.3s"}},
       {"", "AT\r\nOK\r\nAT\r\nOK\r\n"}, true},
      {"a bare OK", {{"module.bare_ok", "1"}}, {"OK\r\n", "OK\r\n"}, false},
      {"busy through the probe", {{"module.busy", "0s:5s"}}, {"", ""}, false},
  };
  for (const auto& c : cases) {
    vboard::Session s("radiobridge");
    for (const auto& [k, v] : c.sets) s.set(k, v);
    s.start();
    const std::size_t end = wait_console(s, kReady, vb::seconds(8));
    const std::string out = s.console()->received().substr(0, end);
    std::string windows = "[PROBE] baud=38400\r\n";
    for (const auto& w : c.windows) windows += dump(w);
    windows += c.passes ? kPass : "[PROBE] baud=115200\r\n";
    EXPECT_NE(out.find(windows), std::string::npos) << c.what << ":\n" << out;
    EXPECT_EQ(out.find(kFail) == std::string::npos, c.passes) << c.what;
    EXPECT_EQ(s.numeric("selected_baud"), 38400) << c.what;
    EXPECT_EQ(s.faults_injected().empty(), c.sets.empty()) << c.what;  // each misbehaviour counts as it shows
  }
}

TEST(RadiobridgeProbe, ReplyRecognitionStopsAtTheFirstNul) {
  struct Case {
    const char* what;
    std::string reply;
    bool passes;
  };
  const Case cases[] = {
      {"AT CR LF OK CR LF", "AT\r\nOK\r\n", true},
      {"OK alone", "OK\r\n", false},
      {"AT with nothing after it", "AT", true},
      {"AT? without a line end", "AT?", false},
      {"AT LF", "xAT\n", true},
      {"a NUL before AT CR", std::string("\0AT\r\n", 5), false},
  };
  for (const auto& c : cases) {
    Bridge b(38400, [&](const std::string& line) { return line == "AT?\r\n" ? c.reply : std::string(); });
    b.ready();
    const std::string& out = b.out();
    EXPECT_EQ(out.find(kPass) != std::string::npos, c.passes) << c.what << ": " << out;
    EXPECT_EQ(out.find(kFail) != std::string::npos, !c.passes) << c.what;
    // Every reply is dumped, the NUL as a dot.
    EXPECT_NE(out.find(dump(c.reply)), std::string::npos) << c.what;
  }
}

TEST(RadiobridgeProbe, LongReplyKeeps511BytesAndCountsTheRestAndEmptyAnswersDumpEmpty) {
  const std::string long_reply = "AT\r\n" + std::string(596, 'x');
  Bridge b(38400, [&](const std::string& line) { return line == "AT?\r\n" ? long_reply : std::string(); });
  b.ready();
  const std::string& out = b.out();
  EXPECT_NE(out.find(dump(long_reply.substr(0, 511)) + kPass), std::string::npos);
  EXPECT_EQ(b.s.numeric("ble_window_lost"), 89);
  // Queries answered with nothing: each the empty dump, the next 450 ms later.
  EXPECT_NE(out.find("[QUERY] AT+VER?\r\n" + dump("") + "[QUERY] AT+NAME?\r\n"), std::string::npos);
  EXPECT_NE(out.find(status_line(38400, 0, 0, 89) + kReady), std::string::npos);
}

TEST(RadiobridgeConsole, LinesAreCommandsOrForwardedWithCrLf) {
  struct Case {
    const char* what;
    std::string typed;
    std::string shown;      // on the console
    std::string forwarded;  // to the module
  };
  const std::string line238(238, 'a');
  const std::string line239(239, 'b');
  const Case cases[] = {
      {"a line ended CR LF", "hello\r\n", "", "hello\r\n"},
      {"!status", "!status\r\n", status_line(38400, 0, 0), ""},
      {"!send with text", "!send hi there\r", kSent, "hi there"},
      {"!send with nothing after it", "!send \r", kSent, ""},
      {"!send without the space", "!send\r", kCommands, ""},
      {"a command in capitals", "!STATUS\r", kCommands, ""},
      {"an unknown command", "!help\n", kCommands, ""},
      {"a leading space", " !status\r", "", " !status\r\n"},
      {"exactly 238 characters", line238 + "\r", "", line238 + "\r\n"},
      {"239 characters, then a short line", line239 + "\rok\r", "", "ok\r\n"},
      {"far too long, then a command", std::string(600, 'c') + "\r!status\r", status_line(38400, 0, 0), ""},
      {"!echo on", "!echo on\r", status_line(38400, 0, 1), ""},
      {"!echo off", "!echo off\r", status_line(38400, 0, 0), ""},
  };
  Bridge b;
  b.ready();
  for (const auto& c : cases) {
    b.after_status();
    const std::size_t shown_from = b.out().size(), forwarded_from = b.to_module().size();
    b.s.console()->send(c.typed);
    b.s.run_for(vb::ms(300));
    EXPECT_EQ(b.out().substr(shown_from), c.shown) << c.what;
    EXPECT_EQ(b.to_module().substr(forwarded_from), c.forwarded) << c.what;
  }
}

TEST(RadiobridgeConsole, PastedBlockKeeps1023BytesAndCountsTheRestInPcLost) {
  // Typed during the probe, which reads no console input: lines of 9 characters and a CR.
  std::string block;
  for (int i = 0; block.size() < 1400; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "row %05d\r", i);
    block += line;
  }
  Bridge b;
  b.s.run_for(vb::ms(700));
  b.s.console()->send(block);
  b.ready();
  b.s.run_for(vb::ms(500));
  // Each line wholly within the first 1023 bytes is forwarded; the rest of the block is counted lost and
  // the cut line waits, unfinished, in the editor.
  const std::string kept = block.substr(0, 1023);
  std::string forwarded;
  for (std::size_t at = 0, cr; (cr = kept.find('\r', at)) != std::string::npos; at = cr + 1) {
    forwarded += kept.substr(at, cr - at) + "\r\n";
  }
  std::string asked = "AT?\r\n";
  for (const char* q : kQueries) asked += q;
  EXPECT_EQ(b.to_module(), asked + forwarded);
  b.s.console()->send("!status\r");
  b.s.run_for(vb::ms(50));
  const unsigned long lost = static_cast<unsigned long>(block.size() - 1023);
  EXPECT_NE(b.out().find(status_line(38400, 0, 0, 0, lost) + kReady), std::string::npos);
  // The cut line's rest joined "!status": forwarded, not run.
  EXPECT_EQ(b.to_module().substr(asked.size() + forwarded.size()), kept.substr(kept.rfind('\r') + 1) + "!status\r\n");

}

// The console comes first: while pasted bytes wait, each is taken with no delay between, so a burst from
// the module waits for the whole block to be forwarded before it is dumped, and the 1 ms ticks that time
// the status line stand still meanwhile.
TEST(RadiobridgeConsole, PastedBlockDelaysTheDumpsAndTheStatusLine) {
  std::string block;
  for (int i = 0; block.size() < 800; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "row %05d\r", i);
    block += line;
  }
  Bridge b;
  b.ready();
  b.after_status();
  const Picos t0 = b.s.board().now();
  const std::size_t from = b.out().size();
  const std::size_t asked = b.to_module().size();
  b.s.console()->send(block);
  b.s.run_for(vb::ms(5));
  b.module.terminal().send("hello");
  // The burst is in after about 1.3 ms; its dump comes only once the last pasted line has gone to the
  // module, each line of 11 bytes taking about 2.9 ms at 38400 bit/s.
  const std::size_t dumped = wait_console(b.s, dump("hello"), vb::ms(600), from);
  const Picos dumped_at = b.s.board().now();
  EXPECT_EQ(b.to_module().size() - asked, block.size() / 10 * 11);
  EXPECT_GT(dumped_at - t0, vb::ms(200));
  EXPECT_EQ(b.out().substr(from, dumped - from), dump("hello"));
  // The status line, due about a second after the last one, comes that much later.
  wait_console(b.s, "[STATUS]", vb::ms(1500), dumped);
  EXPECT_GT(b.s.board().now() - t0, vb::ms(1000) + (dumped_at - t0) - vb::ms(20));
  EXPECT_EQ(b.out().substr(from), dump("hello") + "[STATUS]");
}

TEST(RadiobridgeBursts, EchoOnlyWithEchoOnAConnectionAndNoLeadingAT) {
  struct Case {
    const char* what;
    bool echo;
    bool connected;
    std::string burst;
    bool echoed;
  };
  const Case cases[] = {
      {"echo on, connected", true, true, "hello", true},
      {"echo off", false, true, "hello", false},
      {"echo on, P414 low", true, false, "hello", false},
      {"a burst beginning with AT", true, true, "AT+X", false},
      {"one byte A", true, true, "A", true},
  };
  Bridge b;
  b.ready();
  console_times::Recorder times(b.s);
  const std::size_t recorded_from = b.out().size();
  for (const auto& c : cases) {
    b.s.set("pin.P414", c.connected ? "high" : "low");
    b.s.console()->send(c.echo ? "!echo on\r" : "!echo off\r");
    b.after_status();
    const std::size_t shown_from = b.out().size(), forwarded_from = b.to_module().size();
    const Picos sent = b.s.board().now();
    b.module.terminal().send(c.burst);
    b.s.run_for(vb::ms(100));
    EXPECT_EQ(b.out().substr(shown_from), dump(c.burst) + (c.echoed ? kEcho : "")) << c.what;
    // The window runs its full 30 ms although the burst is complete in its first few milliseconds.
    ASSERT_GT(b.out().size(), shown_from) << c.what;
    EXPECT_GT(times.at(shown_from - recorded_from), sent + vb::ms(30)) << c.what;
    EXPECT_LT(times.at(shown_from - recorded_from), sent + vb::ms(30) + vb::ms(5)) << c.what;
    EXPECT_EQ(b.to_module().substr(forwarded_from), c.echoed ? c.burst : "") << c.what;
  }
}

TEST(RadiobridgeBursts, BurstOver191BytesIsCutAndASlowMessageComesInSeveral) {
  std::string fast;
  for (int i = 0; i < 300; ++i) fast += static_cast<char>('0' + i % 64);
  {
    // 300 bytes at 115200 arrive within the 30 ms window: 191 kept, 109 counted.
    Bridge b(115200);
    b.ready();
    b.s.console()->send("!echo on\r");
    b.s.set("pin.P414", "high");
    b.after_status();
    const std::size_t from = b.out().size(), forwarded_from = b.to_module().size();
    b.module.terminal().send(fast);
    b.s.run_for(vb::ms(600));
    EXPECT_EQ(b.out().substr(from), dump(fast.substr(0, 191)) + kEcho);
    EXPECT_EQ(b.to_module().substr(forwarded_from), fast.substr(0, 191));
    EXPECT_EQ(b.s.numeric("ble_window_lost"), 109);
    b.after_status();
    EXPECT_NE(b.out().rfind(status_line(115200, 1, 1, 109)), std::string::npos);
  }
  {
    // 200 bytes at 38400 take 52 ms: more than one window, each dumped, nothing lost.
    Bridge b;
    b.ready();
    b.after_status();
    const std::size_t from = b.out().size();
    b.module.terminal().send(fast.substr(0, 200));
    b.s.run_for(vb::ms(900));
    std::string texts;
    std::size_t dumps = 0;
    const std::string shown = b.out().substr(from);
    for (std::size_t at = shown.find("[BLE RX TXT] "); at != std::string::npos; at = shown.find("[BLE RX TXT] ", at + 1)) {
      ++dumps;
      texts += shown.substr(at + 13, shown.find("\r\n", at) - at - 13);
    }
    EXPECT_GE(dumps, 2u) << shown;
    EXPECT_EQ(texts, fast.substr(0, 200));
    EXPECT_EQ(b.s.numeric("ble_window_lost"), 0);
  }
}

// A write to the module that never completes gives up after a second with the error line and no
// confirmation, for a forwarded "!send" and for an echo alike; the next write starts afresh.
TEST(RadiobridgeLinks, SendWithoutCompletionGivesUpAfterASecondWithoutConfirmingAndTheNextStartsAfresh) {
  const std::string kError = "[ERROR] BLE TX failed or timed out\r\n";
  struct Case {
    const char* what;
    bool echo;           // the burst "hi" from the module is echoed; otherwise "!send hi" is typed
    std::string confirmation;
  };
  const Case cases[] = {{"!send", false, kSent}, {"echo", true, kEcho}};
  for (const auto& c : cases) {
    Bridge b;
    b.ready();
    if (c.echo) {
      b.s.set("pin.P414", "high");
      b.s.console()->send("!echo on\r");
    }
    b.after_status();
    // The module link's transmit-end event reaches no slot: its writes never report completion.
    constexpr int kModuleTransmitEnd = 6;
    const auto linked = static_cast<std::uint16_t>(b.s.board().irqs.slot(kModuleTransmitEnd).event);
    b.s.board().irqs.slot(kModuleTransmitEnd).event = 0;
    console_times::Recorder times(b.s);
    const std::size_t from = b.out().size(), forwarded_from = b.to_module().size();
    const Picos typed = b.s.board().now();
    if (c.echo) {
      b.module.terminal().send("hi");
    } else {
      b.s.console()->send("!send hi\r");
    }
    const std::size_t end = wait_console(b.s, kError, vb::ms(1200), from);
    b.s.run_for(vb::ms(20));
    EXPECT_EQ(b.out().substr(from), (c.echo ? dump("hi") : "") + kError) << c.what;
    const Picos error_at = times.at(end - from - kError.size());
    EXPECT_GT(error_at, typed + vb::ms(1000)) << c.what;
    EXPECT_LT(error_at, typed + vb::ms(1050)) << c.what;
    // The bytes themselves went out.
    EXPECT_EQ(b.to_module().substr(forwarded_from), "hi") << c.what;

    b.s.board().irqs.slot(kModuleTransmitEnd).event = linked;
    const std::size_t next_from = b.out().size();
    if (c.echo) {
      b.module.terminal().send("yo");
    } else {
      b.s.console()->send("!send yo\r");
    }
    const std::size_t next_end = wait_console(b.s, c.confirmation, vb::ms(100), next_from);
    EXPECT_EQ(b.out().substr(next_from, next_end - next_from), (c.echo ? dump("yo") : "") + c.confirmation)
        << c.what;
    EXPECT_EQ(b.to_module().substr(forwarded_from), "hiyo") << c.what;
  }
}

// The ring's indices and loss count as the firmware holds them.
struct RingView {
  std::uint16_t head, tail;
  std::uint32_t lost;
};
RingView ring(vboard::Session& s, const char* name) {
  const auto sym = s.image().symbol(name);
  EXPECT_TRUE(sym.has_value()) << name;
  RingView r{};
  if (sym) std::memcpy(&r, sym->address, sizeof r);
  return r;
}

TEST(RadiobridgeLinks, RingHolds1023BytesWhileTheLoopIsBlockedAndCountsTheRest) {
  Bridge b;
  b.ready();
  b.after_status();
  // A send that never completes blocks the loop for a second, long enough for 1100 module bytes.
  constexpr int kModuleTransmitEnd = 6;
  b.s.board().irqs.slot(kModuleTransmitEnd).event = 0;
  b.s.console()->send("!send x\r");
  b.s.run_for(vb::ms(10));
  std::string sent;
  for (int i = 0; i < 1100; ++i) sent += static_cast<char>('0' + i % 64);
  b.module.terminal().send(sent);
  b.s.run_for(vb::ms(500));
  const RingView full = ring(b.s, "ble_rx");
  EXPECT_EQ((full.head - full.tail) & 0x3FF, 1023);
  EXPECT_EQ(full.lost, 77u);
  // Once the loop reads again, one burst keeps the first 191 bytes and counts the other 832.
  const std::size_t from = b.out().size();
  wait_console(b.s, "[ERROR] BLE TX failed or timed out\r\n", vb::ms(700), from);
  b.s.run_for(vb::ms(1500));
  EXPECT_NE(b.out().find(dump(sent.substr(0, 191)), from), std::string::npos);
  EXPECT_NE(b.out().find(status_line(38400, 0, 0, 77 + 832), from), std::string::npos) << b.out().substr(from);
  // The ring stores again: a later burst arrives whole.
  b.after_status();
  const std::size_t later = b.out().size();
  b.module.terminal().send("again");
  b.s.run_for(vb::ms(100));
  EXPECT_EQ(b.out().substr(later), dump("again"));
  EXPECT_EQ(ring(b.s, "ble_rx").lost, 77u);
}

TEST(RadiobridgeLinks, OnlyASingleReceiveErrorIsCounted) {
  struct Case {
    const char* what;
    unsigned event;
    int counted;
  };
  const Case cases[] = {
      {"parity", UART_EVENT_ERR_PARITY, 1},
      {"framing", UART_EVENT_ERR_FRAMING, 1},
      {"overrun", UART_EVENT_ERR_OVERFLOW, 1},
      {"parity and framing together", UART_EVENT_ERR_PARITY | UART_EVENT_ERR_FRAMING, 0},
      {"a break", UART_EVENT_ERR_FRAMING | UART_EVENT_BREAK_DETECT, 0},
      {"break detect alone", UART_EVENT_BREAK_DETECT, 0},
      {"receive complete", UART_EVENT_RX_COMPLETE, 0},
      {"transmit data empty", UART_EVENT_TX_DATA_EMPTY, 0},
  };
  Bridge b;
  b.ready();
  for (const char* link : {"user_uart_callback", "ble_uart_callback"}) {
    const auto sym = b.s.image().symbol(link);
    ASSERT_TRUE(sym.has_value()) << link;
    auto* callback = reinterpret_cast<void (*)(uart_callback_args_t*)>(sym->address);
    const char* counter = std::strcmp(link, "ble_uart_callback") == 0 ? "ble_errors" : "pc_errors";
    for (const auto& c : cases) {
      const double before = b.s.numeric(counter);
      uart_callback_args_t args{};
      args.event = static_cast<uart_event_t>(c.event);
      callback(&args);
      EXPECT_EQ(b.s.numeric(counter) - before, c.counted) << link << ", " << c.what;
    }
  }
}

TEST(RadiobridgeConservation, EveryByteAStreamingPhoneSentIsDumpedOrCountedLost) {
  vboard::Session s("radiobridge");
  s.set("module.connected", "1");
  s.start();
  wait_console(s, kReady, vb::seconds(8));
  auto* module = dynamic_cast<vb::BleModule*>(s.part("module"));
  ASSERT_NE(module, nullptr);
  const std::string& out = s.console()->received();
  const std::size_t from = out.size();
  const std::uint64_t sent_before = module->phone_sent();
  // Three minutes of a phone sending without pause, then time for the last of it to reach the console.
  module->set_phone_streaming(true);
  s.run_for(vb::seconds(180));
  module->set_phone_streaming(false);
  s.run_for(vb::seconds(3));
  s.console()->send("!status\r");
  const std::size_t end = wait_console(s, "pc_lost=0\r\n", vb::ms(1100), out.size());
  const std::uint64_t sent = module->phone_sent() - sent_before;
  EXPECT_GT(sent, 100'000u);

  std::uint64_t dumped = 0;
  const std::string hex = "[BLE RX HEX] ";
  for (std::size_t at = out.find(hex, from); at != std::string::npos; at = out.find(hex, at + 1)) {
    dumped += (out.find("\r\n", at) - at - hex.size()) / 3;
  }
  const std::size_t status_at = out.rfind("[STATUS]", end);
  ASSERT_NE(status_at, std::string::npos);
  const std::size_t lost_at = out.find("ble_lost=", status_at) + 9;
  const std::uint64_t lost = std::stoull(out.substr(lost_at, out.find(' ', lost_at) - lost_at));
  EXPECT_GT(lost, 0u) << "the dumps are slower than the phone, so some bytes must be counted";
  EXPECT_EQ(dumped + lost, sent);
}

// A real terminal program on radiobridge's console through the pseudo-terminal: it waits for the ready
// line, types two commands as a person would, and reads the status line they give.
TEST(RadiobridgePty, TerminalProgramTypesCommandsAndReadsTheStatusLine) {
  const char* python = cli_runner::python_with_pyserial();
  if (python == nullptr) GTEST_SKIP() << "pyserial (python3-serial) not installed";
  const std::string link = testing::TempDir() + "ttyRADIOBRIDGE" + std::to_string(getpid());  // apart from other runs of the suite
  const std::string out = testing::TempDir() + "radiobridge_pty.txt";
  const std::string script = testing::TempDir() + "radiobridge_pty.py";
  std::ofstream(script) << "import serial, sys\n"
                           "s = serial.Serial(sys.argv[1], 115200, timeout=0.2)\n"
                           "def upto(text, tries):\n"
                           "    got = b''\n"
                           "    for _ in range(tries):\n"
                           "        got += s.read(500)\n"
                           "        if text in got: break\n"
                           "    sys.stdout.buffer.write(got)\n"
                           "upto(b'[READY]', 40)\n"
                           "s.write(b'!echo on\\r')\n"
                           "s.write(b'!status\\r')\n"
                           "upto(b'echo=1 ', 20)\n";
  const std::string cmd = std::string(VBOARD_CLI) + " run radiobridge --for 8s --realtime --console pty:" + link +
                          " 2>/dev/null & " + "for i in $(seq 50); do [ -e " + link +
                          " ] && break; sleep 0.05; done; " + python + " " + script + " " + link + " > " + out +
                          "; wait";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream f(out, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_NE(ss.str().find(kPass), std::string::npos) << ss.str();
  EXPECT_NE(ss.str().find(kReady), std::string::npos) << ss.str();
  EXPECT_NE(ss.str().find("[STATUS] baud=38400 connect=0 echo=1 ble_errors=0 ble_lost=0 pc_errors=0 pc_lost=0\r\n"),
            std::string::npos)
      << ss.str();
}

}  // namespace
