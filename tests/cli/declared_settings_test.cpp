// Settings and state as data: a model's settings, declared by the model, reach --set and ./vboard list
// with no code of their own in the runner, a bad one is refused with one line naming what is wrong, and
// what models and parts publish is read by --watch and heard at the instants it changes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "board/ctsu.hpp"
#include "board/rtc.hpp"
#include "board/settings.hpp"
#include "cli/list.hpp"
#include "cli/session.hpp"
#include "cli_runner.hpp"

namespace {

using vb::ms;
using vb::Picos;

// A setting only this test declares, on the board's real-time clock: what it was given, and where.
struct Applied {
  const vb::Device* device = nullptr;
  double ppm = 0;
};
Applied applied;

const vb::ModelDecl kTrimDecl{
    .heading = "real-time clock",
    .kind = "",
    .params = {{"trim", "ppm", "0", "the sub-clock's error",
                [](vb::Device& d, const vb::Value& v) { applied = {&d, v.number(-500, 500)}; }}},
};

// Adds the clock's setting to the board's declared models while it lives.
struct TrimDeclared {
  TrimDeclared() {
    vb::board_models().push_back(
        {"rtc", "RTC", "", &kTrimDecl, {}, [](vb::Board& b, std::string_view) -> vb::Device* { return &b.rtc(); }});
  }
  ~TrimDeclared() { vb::board_models().pop_back(); }
};

std::string listed(const std::string& program) {
  std::ostringstream out;
  vboard::list(program, out);
  return out.str();
}

TEST(DeclaredSettings, AModelSettingDeclaredInATestIsListedAndSettable) {
  const std::string without = listed("greeter");
  EXPECT_EQ(without.find("rtc.trim"), std::string::npos);
  {
    TrimDeclared declared;
    const std::string with = listed("greeter");
    // In its own group, after the board's others, before the note on inputs left unset.
    const std::string group = "real-time clock (--set, scenario set:):\n  rtc.trim=0 (ppm)   the sub-clock's error\n";
    const auto at = with.find(group);
    ASSERT_NE(at, std::string::npos) << with;
    EXPECT_LT(with.find("serial channels SCI0 (module) and SCI9 (console)"), at);
    EXPECT_LT(at, with.find("inputs left unset"));
    EXPECT_EQ(with.substr(0, at) + with.substr(at + group.size()), without) << "nothing else changed";

    vboard::Session s("greeter");
    s.start();
    s.run_for(ms(1));
    s.set("rtc.trim", "-12.5");
    EXPECT_EQ(applied.device, &s.board().rtc());
    EXPECT_EQ(applied.ppm, -12.5);
    try {
      s.set("rtc.trim", "fast");
      ADD_FAILURE() << "rtc.trim=fast was taken";
    } catch (const vboard::UsageError& e) {
      EXPECT_EQ(std::string(e.what()), "bad value 'fast' for rtc.trim: it takes a number from -500 to 500");
    }
    EXPECT_EQ(applied.ppm, -12.5) << "a refused value changes nothing";
  }
  EXPECT_EQ(listed("greeter"), without);
}

TEST(DeclaredSettings, AGroupIsListedOnlyForProgramsWithAPartOnItsPins) {
  const struct {
    const char* program;
    bool sensing, converter;
  } cases[] = {
      {"padlamp", true, false}, {"rampout", false, true}, {"greeter", false, false}, {"pixelchain", false, false}};
  for (const auto& c : cases) {
    const std::string out = listed(c.program);
    EXPECT_EQ(out.find("capacitive sensing unit (--set") != std::string::npos, c.sensing) << c.program;
    EXPECT_EQ(out.find("D/A converter (--set") != std::string::npos, c.converter) << c.program;
    EXPECT_NE(out.find("  pin.PNNN=high|low|float|bounce:high|bounce:low   drive it from outside\n"),
              std::string::npos)
        << c.program;
  }
}

// Every refused setting, through the command line: exit 2 and one line on standard error that names the
// setting and what is wrong, before anything runs.
TEST(DeclaredSettings, ARefusedSettingIsOneLineNamingWhatIsWrong) {
  const struct {
    const char *program, *set, *said;
  } cases[] = {
      {"greeter", "sci3.fault=hang", "no serial channel 'sci3' (sci0, sci9)"},
      {"greeter", "sci4.fault=hang", "no serial channel 'sci4' (sci0, sci9)"},
      {"greeter", "sci0.fault=later:hang", "bad time 'later' for sci0.fault"},
      {"greeter", "sci9.fault=1s:smoke", "bad fault 'smoke' for SCI9 (hang, framing, parity, overrun or break)"},
      {"greeter", "sci0.smoke=1", "unknown parameter 'sci0.smoke' (./vboard list greeter names them)"},
      {"padlamp", "ctsu.fault=icomp*0", "bad count '0' for ctsu.fault (scans from 1 to 100000, as overflow*3)"},
      {"padlamp", "ctsu.fault=2ms:smoke", "bad fault 'smoke' for ctsu.fault (icomp or overflow, with *SCANS for several)"},
      {"rampout", "dac.settling=slowly", "bad value 'slowly' for dac.settling: it takes a time such as 200us, 5ms or 1.5s"},
      {"greeter", "pin.P9=high", "no pin 'P9' on this board (pins are P000 to PB15)"},
      {"greeter", "pin.P005=bounce:up", "bad level 'up' for pin.P005 (high or low)"},
      {"greeter", "pin.P005=sideways", "bad value 'sideways' for pin.P005 (high, low, float or bounce:high|low)"},
      {"greeter", "console.baud=fast", "bad value 'fast' for console.baud: it takes a whole number from 50 to 10000000 (bit/s)"},
  };
  for (const auto& c : cases) {
    const auto r = cli_runner::cli(std::string("run ") + c.program + " --for 1ms --set " + c.set);
    EXPECT_EQ(r.status, 2) << c.set;
    EXPECT_EQ(r.err, "[vboard] error: " + std::string(c.said) + "\n") << c.set;
  }
}

// What models and parts publish, read at the end of a run by --watch as by name, and a name that is not
// published refused with the names that are.
TEST(PublishedValues, WatchReadsWhatPartsAndModelsPublish) {
  auto r = cli_runner::cli("run keymirror --for 20ms --set SW1.pressed=1 --watch SW1.pressed,LED3.lit,LED2.pin,P405");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[vboard] SW1.pressed=1\n[vboard] LED3.lit=1\n[vboard] LED2.pin=P404\n[vboard] P405=1\n"),
            std::string::npos)
      << r.err;
  r = cli_runner::cli("run radiobridge --for 6s --console none --set sci0.fault=5s:framing --watch sci0.faults,sci9.faults");
  EXPECT_NE(r.err.find("[vboard] sci0.faults=1\n[vboard] sci9.faults=0\n"), std::string::npos) << r.err;
  r = cli_runner::cli("run keymirror --for 1ms --watch SW1.colour");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "[vboard] error: SW1 publishes no 'colour' (its values: status, faults, pin, pressed)\n");
}

// Changes told at the virtual instants they happen: a switch pressed at 2 ms and let go at 7 ms, the LED
// the program lights from it at the edges of its pin.
TEST(PublishedValues, ChangesAreHeardAtTheirVirtualInstants) {
  vboard::Session s("keymirror");
  std::vector<std::pair<std::string, Picos>> heard;
  const auto hear = [&heard](const std::string& who) {
    return [&heard, who](std::string_view name, Picos when) { heard.emplace_back(who + "." + std::string(name), when); };
  };
  s.part("SW1")->listen(hear("SW1"));
  s.part("LED3")->listen(hear("LED3"));
  s.start();
  s.board().scheduler.at(ms(2), [&s] { s.set("SW1.pressed", "1"); });
  s.board().scheduler.at(ms(7), [&s] { s.set("SW1.pressed", "0"); });
  s.run_for(ms(12));
  std::vector<std::pair<std::string, Picos>> switch_heard, led_heard;
  for (const auto& h : heard) (h.first.starts_with("SW1") ? switch_heard : led_heard).push_back(h);
  EXPECT_EQ(switch_heard, (std::vector<std::pair<std::string, Picos>>{{"SW1.pressed", ms(2)}, {"SW1.pressed", ms(7)}}));
  // The LED's changes are the changes of P405's level in the pin record: lit after the press, dark
  // after the release.
  std::vector<std::pair<std::string, Picos>> edges;
  bool level = s.board().ports.initial_level(0x0405);
  for (const auto& c : s.board().ports.trace()) {
    if (c.pin != 0x0405 || c.level == level) continue;
    level = c.level;
    edges.emplace_back("LED3.lit", c.when);
  }
  EXPECT_EQ(led_heard, edges);
  ASSERT_GE(edges.size(), 2u);
  EXPECT_TRUE(edges[edges.size() - 2].second > ms(2) && edges[edges.size() - 2].second < ms(7));
  EXPECT_GT(edges.back().second, ms(7));
  EXPECT_EQ(s.watch("LED3.lit"), "0");
}

TEST(PublishedValues, EachPadCountIsHeardAsTheSensingUnitMeasuresIt) {
  vboard::Session pads("padlamp");
  std::vector<Picos> counted, scans;
  std::uint64_t last_count = 0;
  pads.part("touch")->listen([&](std::string_view name, Picos when) {
    if (name == "pads.0.count") counted.push_back(when), last_count = static_cast<std::uint64_t>(pads.numeric("touch.pads.0.count"));
  });
  pads.board().ctsu().listen([&](std::string_view name, Picos when) {
    if (name == "scans") scans.push_back(when);
  });
  pads.start();
  pads.run_for(ms(200));
  ASSERT_GE(scans.size(), 3u);
  ASSERT_EQ(counted.size(), scans.size()) << "one count of pad 0 a scan";
  for (std::size_t i = 0; i < scans.size(); ++i) EXPECT_LT(counted[i], scans[i]) << "pad 0 is measured first";
  EXPECT_EQ(pads.numeric("ctsu.scans"), static_cast<double>(scans.size()));
  EXPECT_EQ(last_count, static_cast<std::uint64_t>(pads.numeric("touch.pads.0.count")));
  EXPECT_GT(last_count, 0u);
}

}  // namespace
