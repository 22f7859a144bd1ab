// External pin interrupts: the detector on P005 (IRQ10) for each trigger, with and without its digital
// filter; the kit's driver (a low level's request cleared after the callback, an edge's before it); and
// keytoggle as the user sees it on P404 while SW1 is tapped, held or bounced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/icu.hpp"
#include "cli/session.hpp"
#include "kit/sim/sim.hpp"
#include "parts/switch.hpp"
#include "cli_runner.hpp"
#include "r_icu.h"
#include "stand_in.hpp"

namespace {

using vb::Picos;
constexpr vb::PinId kP005 = 0x0005;
constexpr vb::PinId kP404 = 0x0404;
constexpr int kIrq10 = 10;

// ---- the detector on a bare board, P005 an IRQ input ----

std::vector<Picos>* g_requests = nullptr;
vb::Board* g_board = nullptr;
void note_request() { g_requests->push_back(g_board->now()); }

class IcuModel : public ::testing::Test {
 protected:
  void SetUp() override {
    g_board = &board;
    g_requests = &requests;
    requests.clear();
    board.power_on([] {});
    stand_in::set_board_clocks(board);
    board.ports.configure(kP005, vb::pfs::kIrq);
    board.ports.drive(kP005, vb::Drive::High);
    stand_in::route(board, 0, vb::event::icu_irq(kIrq10), note_request);
    board.irqs.enable(0, 2);
  }
  void TearDown() override { board.cpu.power_off(); }

  // The pin driven to `level` at each instant of `at`, in turn.
  void drive_at(std::initializer_list<std::pair<Picos, bool>> at) {
    for (auto [t, level] : at) {
      board.scheduler.at(t, [this, level] { board.ports.drive(kP005, level ? vb::Drive::High : vb::Drive::Low); });
    }
  }
  // The instant a request raised at `t` is seen by its handler.
  // Entering a handler takes 12 cycles of the 100 MHz core clock.
  static Picos entered(Picos t) { return t + vb::ns(120); }

  vb::Board board;
  std::vector<Picos> requests;
};

TEST_F(IcuModel, EachTriggerRequestsAtItsEdgesOrAtTheStartOfALowLevel) {
  using T = vb::Icu::Trigger;
  const Picos fall1 = vb::us(100), rise = vb::us(300), fall2 = vb::us(500);
  struct Case {
    const char* what;
    T trigger;
    std::vector<Picos> want;
  };
  const Case cases[] = {
      {"falling", T::Falling, {fall1, fall2}},
      {"rising", T::Rising, {rise}},
      {"both edges", T::BothEdges, {fall1, rise, fall2}},
      {"low level", T::LowLevel, {fall1, fall2}},
  };
  for (const auto& c : cases) {
    SetUp();
    board.icu().configure(kIrq10, {.trigger = c.trigger});
    const Picos t0 = board.now();
    drive_at({{t0 + fall1, false}, {t0 + rise, true}, {t0 + fall2, false}});
    board.run_until(t0 + vb::ms(1));
    std::vector<Picos> want;
    for (Picos w : c.want) want.push_back(entered(t0 + w));
    EXPECT_EQ(requests, want) << c.what;
    board.cpu.power_off();
  }
}

TEST_F(IcuModel, ALowLevelRequestsAgainWhenClearedWhileThePinIsStillLow) {
  board.icu().configure(kIrq10, {.trigger = vb::Icu::Trigger::LowLevel});
  board.ports.drive(kP005, vb::Drive::Low);
  board.run_for(vb::us(10));
  ASSERT_EQ(requests.size(), 1u);
  board.icu().clear_request(kIrq10);
  board.run_for(vb::us(10));
  EXPECT_EQ(requests.size(), 2u) << "still low: requested again at once";
  board.ports.drive(kP005, vb::Drive::High);
  board.icu().clear_request(kIrq10);
  board.run_for(vb::us(10));
  EXPECT_EQ(requests.size(), 2u) << "high again: the request is over";
  // An edge trigger is not renewed by clearing.
  board.icu().configure(kIrq10, {.trigger = vb::Icu::Trigger::Falling});
  board.ports.drive(kP005, vb::Drive::Low);
  board.run_for(vb::us(10));
  board.icu().clear_request(kIrq10);
  board.run_for(vb::us(10));
  EXPECT_EQ(requests.size(), 3u);
}

TEST_F(IcuModel, ThePinIsSeenOnlyWhileItsIrqInputIsEnabled) {
  board.ports.configure(kP005, 0);  // a plain input
  board.icu().configure(kIrq10, {.trigger = vb::Icu::Trigger::Falling});
  board.ports.drive(kP005, vb::Drive::Low);
  board.run_for(vb::us(10));
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(board.icu().detected_level(kIrq10));
}

TEST_F(IcuModel, TheFilterTakesALevelAfterThreeSamplesAndDropsShorterPulses) {
  // PCLKB 50 MHz / 64: a sample every 1.28 us; a new level counts at the third sample after it.
  const Picos sample = vb::ns(1280);
  struct Case {
    bool filter;
    Picos pulse;
    std::size_t requests;
  };
  const Case cases[] = {
      {false, vb::ns(100), 1},  // no filter: any low pulse
      {true, vb::ns(100), 0},
      {true, 2 * sample, 0},    // gone before the third sample
      {true, 4 * sample, 1},
      {true, vb::us(50), 1},
  };
  for (const auto& c : cases) {
    SetUp();
    board.icu().configure(kIrq10, {.trigger = vb::Icu::Trigger::Falling, .filter = c.filter, .filter_log2_div = 6});
    const Picos fall = (board.now() / sample + 10) * sample + vb::ns(100);  // just after a sample
    drive_at({{fall, false}, {fall + c.pulse, true}});
    board.run_until(fall + vb::us(100));
    ASSERT_EQ(requests.size(), c.requests) << "filter " << c.filter << ", pulse " << vb::format_duration(c.pulse);
    if (c.requests == 1 && c.filter) {
      // Taken at the third sample after the edge.
      EXPECT_EQ(requests[0], entered((fall / sample + 3) * sample));
    }
    board.cpu.power_off();
  }
}

// ---- the kit's driver ----

struct Seen {
  Picos when;
  std::uint32_t channel;
  const void* context;
};
std::vector<Seen>* g_seen = nullptr;
int g_context_mark = 0;

void record_callback(external_irq_callback_args_t* p_args) {
  g_seen->push_back({kit::sim::board().now(), p_args->channel, p_args->p_context});
  kit::sim::board().cpu.spend(vb::ms(1));  // a callback that takes its time
}

external_irq_cfg_t irq_cfg(external_irq_trigger_t trigger) {
  external_irq_cfg_t cfg{};
  cfg.channel = kIrq10;
  cfg.ipl = 2;
  cfg.irq = 0;
  cfg.trigger = trigger;
  cfg.pclk_div = EXTERNAL_IRQ_PCLK_DIV_BY_64;
  cfg.p_callback = record_callback;
  cfg.p_context = &g_context_mark;
  return cfg;
}

void route_irq10(vb::Board& b) {
  stand_in::route(b, 0, vb::event::icu_irq(kIrq10), r_icu_isr);
  b.ports.configure(kP005, vb::pfs::kIrq);
}

TEST(IcuKit, LowLevelClearsAfterTheCallbackEdgesBefore) {
  // The pin goes low at 1 ms for 2.5 ms, and again at 5 ms for 0.2 ms, during a callback.
  struct Case {
    const char* what;
    external_irq_trigger_t trigger;
    std::vector<Picos> callbacks_from;  // each callback's start, after 1 ms, to within 10 us
  };
  const Case cases[] = {
      // Held low: one callback after the other while low (each 1 ms), then the second low.
      {"low level", EXTERNAL_IRQ_TRIG_LEVEL_LOW, {0, vb::ms(1), vb::ms(2), vb::ms(4)}},
      // Each falling edge once.
      {"falling", EXTERNAL_IRQ_TRIG_FALLING, {0, vb::ms(4)}},
      // Every edge; the rise at 5.2 ms comes during the callback of the fall at 5 ms and is kept (an
      // edge's request is cleared before the callback), so its callback follows at once.
      {"both edges", EXTERNAL_IRQ_TRIG_BOTH_EDGE, {0, vb::us(2500), vb::ms(4), vb::ms(5)}},
  };
  for (const auto& c : cases) {
    static icu_instance_ctrl_t ctrl;
    static external_irq_cfg_t cfg;
    static fsp_err_t opened, enabled;
    std::vector<Seen> seen;
    g_seen = &seen;
    ctrl = {};
    cfg = irq_cfg(c.trigger);
    stand_in::KitBoard kit;
    auto& b = kit.board();
    b.ports.drive(kP005, vb::Drive::High);
    kit.power_on(
        [] {
          opened = R_ICU_ExternalIrqOpen(&ctrl, &cfg);
          enabled = R_ICU_ExternalIrqEnable(&ctrl);
        },
        route_irq10);
    auto at = [&b](Picos t, vb::Drive d) { b.scheduler.at(t, [&b, d] { b.ports.drive(kP005, d); }); };
    const Picos t1 = vb::ms(1);
    at(t1, vb::Drive::Low);
    at(vb::us(3500), vb::Drive::High);
    at(vb::ms(5), vb::Drive::Low);
    at(vb::us(5200), vb::Drive::High);
    kit.run_for(vb::ms(10));
    ASSERT_EQ(opened, FSP_SUCCESS);
    ASSERT_EQ(enabled, FSP_SUCCESS);
    ASSERT_EQ(seen.size(), c.callbacks_from.size()) << c.what;
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_GE(seen[i].when, t1 + c.callbacks_from[i]) << c.what << " callback " << i;
      EXPECT_LT(seen[i].when, t1 + c.callbacks_from[i] + vb::us(10)) << c.what << " callback " << i;
      EXPECT_EQ(seen[i].channel, 10u);
      EXPECT_EQ(seen[i].context, &g_context_mark);
    }
  }
}

TEST(IcuKit, OperationsCheckTheirArguments) {
  static icu_instance_ctrl_t ctrl;
  static std::vector<std::string> log;
  log.clear();
  ctrl = {};
  stand_in::KitBoard kit;
  kit.power_on([] {
    auto say = [](const std::string& what, fsp_err_t e) { log.push_back(what + "=" + std::to_string(e)); };
    static external_irq_cfg_t cfg;
    cfg = irq_cfg(EXTERNAL_IRQ_TRIG_FALLING);
    say("enable before open", R_ICU_ExternalIrqEnable(&ctrl));
    say("no configuration", R_ICU_ExternalIrqOpen(&ctrl, nullptr));
    cfg.channel = 16;
    say("channel 16", R_ICU_ExternalIrqOpen(&ctrl, &cfg));
    cfg.channel = kIrq10;
    cfg.irq = FSP_INVALID_VECTOR;
    say("no slot", R_ICU_ExternalIrqOpen(&ctrl, &cfg));
    cfg.irq = 0;
    cfg.trigger = static_cast<external_irq_trigger_t>(4);
    say("trigger 4", R_ICU_ExternalIrqOpen(&ctrl, &cfg));
    cfg.trigger = EXTERNAL_IRQ_TRIG_FALLING;
    say("open", R_ICU_ExternalIrqOpen(&ctrl, &cfg));
    say("open again", R_ICU_ExternalIrqOpen(&ctrl, &cfg));
    say("close", R_ICU_ExternalIrqClose(&ctrl));
    say("disable after close", R_ICU_ExternalIrqDisable(&ctrl));
  });
  kit.run_for(vb::us(100));
  const std::vector<std::string> want = {
      "enable before open=" + std::to_string(FSP_ERR_NOT_OPEN), "no configuration=" + std::to_string(FSP_ERR_ASSERTION),
      "channel 16=" + std::to_string(FSP_ERR_INVALID_CHANNEL), "no slot=" + std::to_string(FSP_ERR_IRQ_BSP_DISABLED),
      "trigger 4=" + std::to_string(FSP_ERR_INVALID_ARGUMENT), "open=0",
      "open again=" + std::to_string(FSP_ERR_ALREADY_OPEN), "close=0",
      "disable after close=" + std::to_string(FSP_ERR_NOT_OPEN)};
  EXPECT_EQ(log, want);
}

// ---- keytoggle ----

struct Edge {
  Picos when;
  bool level;
};
std::vector<Edge> p404_edges(const vb::Ports& ports) {
  std::vector<Edge> out;
  for (const auto& c : ports.trace()) {
    if (c.pin == kP404) out.push_back({c.when, c.level});
  }
  return out;
}

vb::Switch& sw1(vboard::Session& s) { return *dynamic_cast<vb::Switch*>(s.part("SW1")); }

TEST(Keytoggle, FirstLowLeavesP404LowAndTheSecondDrivesItHigh) {
  vboard::Session s("keytoggle");
  s.start();
  s.run_until(vb::ms(20));
  const auto before = p404_edges(s.board().ports);
  sw1(s).press_for(vb::ms(3));
  s.run_until(vb::ms(50));
  EXPECT_EQ(p404_edges(s.board().ports).size(), before.size()) << "the first write is the low it already has";
  EXPECT_FALSE(s.board().ports.level(kP404));
  EXPECT_EQ(s.numeric("level"), 255);
  sw1(s).press_for(vb::ms(3));
  s.run_until(vb::ms(80));
  const auto after = p404_edges(s.board().ports);
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_TRUE(after.back().level);
  EXPECT_GE(after.back().when, vb::ms(50));
  EXPECT_LT(after.back().when, vb::ms(50) + vb::us(20));
  EXPECT_EQ(s.numeric("level"), 0);
}

TEST(Keytoggle, HeldLowFor100msAboutTenWritesTenMillisecondsApart) {
  vboard::Session s("keytoggle");
  s.start();
  s.run_until(vb::ms(20));
  sw1(s).press_for(vb::ms(100));
  s.run_until(vb::ms(300));
  std::vector<Edge> e;
  for (const auto& x : p404_edges(s.board().ports)) {
    if (x.when >= vb::ms(20)) e.push_back(x);
  }
  // Ten writes: the first leaves the pin low, each later one changes it.
  ASSERT_EQ(e.size(), 9u);
  for (std::size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].level, i % 2 == 0) << i;
    const Picos since_press = e[i].when - vb::ms(20);
    EXPECT_GE(since_press, vb::ms(10) * (i + 1)) << i;
    EXPECT_LT(since_press, vb::ms(10) * (i + 1) + vb::us(50)) << i;
  }
  EXPECT_TRUE(s.board().ports.level(kP404)) << "ten writes: the last one high, kept after the release";
  EXPECT_EQ(s.numeric("level"), 0);
}

TEST(Keytoggle, APulseShorterThanTheCallbacksWaitGivesExactlyOneWrite) {
  const Picos pulses[] = {vb::us(1), vb::ms(3), vb::us(9900)};
  for (Picos pulse : pulses) {
    vboard::Session s("keytoggle");
    s.start();
    s.run_until(vb::ms(20));
    sw1(s).press_for(vb::Duration::picos(pulse));
    s.run_until(vb::ms(100));
    EXPECT_EQ(s.numeric("level"), 255) << vb::format_duration(pulse) << ": one write, one inversion";
    EXPECT_FALSE(s.board().ports.level(kP404)) << vb::format_duration(pulse);
  }
}

TEST(Keytoggle, ABouncingPressWritesAsLongAsTheContactIsDown) {
  // The contact settles down within 1.2 ms and stays: the writes go on every 10 ms.
  vboard::Session s("keytoggle");
  s.start();
  s.run_until(vb::ms(20));
  sw1(s).bounce_to(true);
  s.run_until(vb::ms(65));
  std::size_t writes_seen = 0;
  for (const auto& x : p404_edges(s.board().ports)) writes_seen += x.when >= vb::ms(20) ? 1 : 0;
  EXPECT_EQ(writes_seen, 4u) << "writes at 20, 30, 40, 50 and 60 ms: four changes";
  EXPECT_TRUE(sw1(s).pressed());
}

TEST(Keytoggle, TapsAndHoldsFromTheCommandLineAndAScenario) {
  struct Case {
    const char* args;
    const char* level;  // what --watch says at the end
    const char* p404;
  };
  // A bounce of one edge is a clean press or release at its instant.
  const Case cases[] = {
      {"--set SW1.bounce_edges=1 --control 20ms:SW1.bounce=press --control 23ms:SW1.bounce=release", "level=255",
       "P404=0"},
      {"--set SW1.bounce_edges=1 --control 20ms:SW1.bounce=press --control 120ms:SW1.bounce=release", "level=0",
       "P404=1"},
      // A bouncing press and release: writes at 20 and 30 ms, the contact up again by then.
      {"--control 20ms:SW1.bounce=press --control 35ms:SW1.bounce=release", "level=0", "P404=1"},
  };
  for (const auto& c : cases) {
    const auto r = cli_runner::cli(std::string("run keytoggle --for 200ms --watch level,P404 ") + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("[vboard] ") + c.level + "\n"), std::string::npos) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(std::string("[vboard] ") + c.p404 + "\n"), std::string::npos) << c.args << "\n" << r.err;
  }
  const auto r = cli_runner::cli("scenario " + std::string(VBOARD_SOURCE_DIR) + "/tests/scenarios/keytoggle.yaml");
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
