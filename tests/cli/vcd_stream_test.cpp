// A run's VCD file recorded as the run goes, not kept in memory: the file is the one the whole record in
// memory gives, and whatever way the run ends, the file is finished once.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "cli/session.hpp"
#include "cli/vcd.hpp"
#include "cli_runner.hpp"

namespace {

// The file the record kept in memory gives, at the default timescale and pins of a run.
std::string from_memory(vboard::Session& s) {
  const auto& ports = s.board().ports;
  const auto pins = vboard::traced_pins(s, false);
  std::ostringstream out;
  vboard::write_vcd(out, ports, pins, s.board().now(), vboard::default_timescale(ports, pins),
                    vboard::board_uses(s));
  return out.str();
}

TEST(VcdStream, WritesTheFileTheRecordInMemoryGives) {
  struct Case {
    const char* program;
    vb::Picos span;
    std::function<void(vboard::Session&)> inputs;
  };
  const Case cases[] = {
      {"greeter", vb::ms(2'100), nullptr},  // edges under a microsecond apart: a finer timescale
      {"blinkseq", vb::ms(1'600), nullptr},
      {"keymirror", vb::ms(12),
       [](vboard::Session& s) { s.board().scheduler.at(vb::ms(2), [&s] { s.set("pin.P005", "bounce:low"); }); }},
      {"framedump", vb::ms(1'300),
       [](vboard::Session& s) { s.board().scheduler.at(vb::ms(100), [&s] { s.console()->send("AB\xff"); }); }},
  };
  for (const auto& c : cases) {
    const std::string path = testing::TempDir() + "stream_" + c.program + ".vcd";
    vboard::Session s(c.program);
    s.start();
    if (c.inputs) c.inputs(s);
    vboard::VcdStream stream(path, s, "", false);
    s.run_for(c.span);
    std::ostringstream log;
    stream.finish(log);
    const std::string file = cli_runner::slurp(path);
    EXPECT_NE(file.find("$end\n#"), std::string::npos) << c.program << ": no change after the start";
    EXPECT_EQ(file, from_memory(s)) << c.program;
    EXPECT_NE(log.str().find("[vboard] wrote " + path + " ("), std::string::npos) << log.str();
  }
}

TEST(VcdStream, IsFinishedOnceHoweverTheRunEnds) {
  const std::string path = testing::TempDir() + "stream_unfinished.vcd";
  std::string expected;
  {
    vboard::Session s("blinkseq");
    s.start();
    // Left without finish(): going out of scope (an error unwinding the run) finishes the file.
    vboard::VcdStream stream(path, s, "", false);
    s.run_for(vb::ms(700));
    expected = from_memory(s);
  }
  EXPECT_EQ(cli_runner::slurp(path), expected);
  {
    // A way out that unwinds nothing finishes the streams still open.
    vboard::Session s("blinkseq");
    s.start();
    vboard::VcdStream stream(path + ".2", s, "", false);
    s.run_for(vb::ms(700));
    std::ostringstream log;
    vboard::VcdStream::finish_open_streams(log);
    EXPECT_NE(log.str().find("[vboard] wrote " + path + ".2 ("), std::string::npos) << log.str();
    EXPECT_EQ(cli_runner::slurp(path + ".2"), expected);
  }

  vboard::Session s("blinkseq");
  s.start();
  vboard::VcdStream stream(path, s, "1ms", false);
  s.run_for(vb::ms(700));
  std::ostringstream first, again;
  stream.finish(first);
  const std::string written = cli_runner::slurp(path);
  s.run_for(vb::ms(700));  // nothing more is recorded or written
  stream.finish(again);
  EXPECT_NE(first.str().find("timescale 1ms"), std::string::npos) << first.str();
  // Nothing is left for a way out that finishes whatever is open.
  std::ostringstream at_exit;
  vboard::VcdStream::finish_open_streams(at_exit);
  EXPECT_EQ(at_exit.str(), "");
  EXPECT_EQ(again.str(), "");
  EXPECT_EQ(cli_runner::slurp(path), written);
}

}  // namespace
