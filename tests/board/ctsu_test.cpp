// The capacitive touch sensing unit: a scan's requests and their timing from the element settings, the
// counts from an electrode's capacitance and the offset setting, the overflow and ICOMP flags; and the
// kit's driver on it (Open's checks, the scan codes, offset tuning, the moving average, the callback's
// events).
#include <gtest/gtest.h>

#include <vector>

#include "board/ctsu.hpp"
#include "board/wiring.hpp"
#include "ctsu_tables.hpp"
#include "r_ctsu.h"
#include "stand_in.hpp"

namespace {

using vb::Picos;

constexpr vb::PinId kPad0 = 0x040F;  // P415, TS11
constexpr vb::PinId kPad1 = 0x0708;  // P708, TS12
constexpr vb::PinId kTscap = 0x0207;
constexpr std::uint32_t kCtsuPin = vb::pfs::peripheral(vb::wiring::fn::kCtsu);

// An electrode of fixed capacitance.
struct FixedElectrode : vb::Electrode {
  explicit FixedElectrode(double pf) : pf(pf) {}
  double picofarads(Picos) override { return pf; }
  void measured(std::uint16_t count) override { counts.push_back(count); }
  double pf;
  std::vector<std::uint16_t> counts;
};

void wire_pins(vb::Board& board) {
  for (vb::PinId pin : {kPad0, kPad1, kTscap}) board.ports.configure(pin, kCtsuPin);
}

// ---- the unit on a bare board, its requests answered by the test's handlers ----

struct Request {
  char kind;  // 'w', 'r', 'e'
  Picos when;
};

vb::Board* g_board = nullptr;
std::vector<Request>* g_requests = nullptr;
vb::CtsuChannelSettings g_settings{170, 1, 12, 4};

void on_write() {
  g_requests->push_back({'w', g_board->now()});
  g_board->ctsu().write_settings(g_settings);
}
void on_read() {
  g_requests->push_back({'r', g_board->now()});
  g_board->ctsu().read_count();
}
void on_end() { g_requests->push_back({'e', g_board->now()}); }

class CtsuModel : public ::testing::Test {
 protected:
  void SetUp() override {
    g_board = &board;
    g_requests = &requests;
    g_settings = {170, 1, 12, 4};
    board.power_on([] {});
    stand_in::set_board_clocks(board);
    stand_in::route(board, 0, vb::event::kCtsuWrite, on_write);
    stand_in::route(board, 1, vb::event::kCtsuRead, on_read);
    stand_in::route(board, 2, vb::event::kCtsuEnd, on_end);
    for (int n = 0; n < 3; ++n) board.irqs.enable(n, 12);
    wire_pins(board);
    unit().attach(kPad0, pad0);
    unit().attach(kPad1, pad1);
    unit().power(true);
    unit().set_channels((1u << 11) | (1u << 12));
  }
  void TearDown() override { board.cpu.power_off(); }
  vb::Ctsu& unit() { return board.ctsu(); }
  // Entering a handler takes 12 cycles of the 100 MHz core clock.
  static Picos entered(Picos t) { return t + vb::ns(120); }
  // One scan from now, run to its end.
  void scan() {
    requests.clear();
    unit().start();
    board.run_for(vb::ms(3));
  }

  vb::Board board;
  std::vector<Request> requests;
  FixedElectrode pad0{13.9};
  FixedElectrode pad1{14.2};
};

TEST_F(CtsuModel, AScanAsksForEachChannelsSettingsCountsForTheSettingsTimeAndEnds) {
  struct Case {
    std::uint8_t snum, sdpa;
    Picos measurement;
  };
  // (snum + 1) x 256 drive pulses at 25 MHz / (2 (sdpa + 1)).
  const Case cases[] = {{1, 12, vb::ns(532'480)}, {0, 12, vb::ns(266'240)}, {3, 5, vb::ns(491'520)}};
  for (const auto& c : cases) {
    g_settings.snum = c.snum;
    g_settings.sdpa = c.sdpa;
    EXPECT_EQ(unit().measurement_time(g_settings), c.measurement);
    const Picos t0 = board.now();
    scan();
    ASSERT_EQ(requests.size(), 5u);
    const char kinds[] = {'w', 'r', 'w', 'r', 'e'};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(requests[i].kind, kinds[i]) << i;
    // A request comes 1 us after the step before it; a measurement starts 8 us after its settings.
    const Picos step = vb::us(1);
    EXPECT_EQ(requests[0].when, entered(t0 + step));
    // The settings are written in the handler; the measurement counts from there.
    EXPECT_GT(requests[1].when, requests[0].when + vb::us(8) + c.measurement);
    EXPECT_LT(requests[1].when, requests[0].when + vb::us(8) + c.measurement + vb::us(1));
    EXPECT_GT(requests[2].when, requests[1].when + step);
    EXPECT_GT(requests[4].when, requests[3].when + step);
    EXPECT_LT(requests[4].when, requests[3].when + step + vb::us(1));
    EXPECT_FALSE(unit().busy());
  }
  EXPECT_EQ(unit().scan_order(), (std::vector<int>{11, 12}));
}

TEST_F(CtsuModel, TheCountIsTheElectrodesChargeLessTheOffsetOverTheMeasurement) {
  struct Case {
    double pf;
    std::uint16_t offset;
    std::uint16_t count;
  };
  // 1 689.6 counts per picofarad, 41.6 per offset step, at padlamp's settings.
  const Case cases[] = {
      {13.9, 170, 16413}, {14.9, 170, 18103}, {13.9, 171, 16371}, {13.9, 0, 23485}, {2.0, 170, 0},
  };
  for (const auto& c : cases) {
    pad0.pf = c.pf;
    g_settings.offset = c.offset;
    scan();
    EXPECT_EQ(pad0.counts.back(), c.count) << c.pf << " pF, offset " << c.offset;
    EXPECT_EQ(unit().last_count(11), c.count);
  }
  EXPECT_FALSE(unit().overflow());
}

TEST_F(CtsuModel, ACountBeyondSixteenBitsStopsAtTheTopAndSetsTheOverflowFlag) {
  pad1.pf = 60;
  scan();
  EXPECT_EQ(pad1.counts.back(), 65535);
  EXPECT_LT(pad0.counts.back(), 65535);
  EXPECT_TRUE(unit().overflow());
  unit().clear_overflow();
  pad1.pf = 14.2;
  unit().inject_overflow();
  scan();
  EXPECT_EQ(pad0.counts.back(), 65535);
  EXPECT_EQ(pad1.counts.back(), 65535);
  EXPECT_TRUE(unit().overflow());
}

TEST_F(CtsuModel, PinsOutsideTheUnitsFunction) {
  // An electrode pin given to another function measures nothing on it.
  board.ports.configure(kPad0, 0);
  scan();
  EXPECT_EQ(unit().last_count(11), 0);
  EXPECT_TRUE(pad0.counts.empty());
  EXPECT_FALSE(unit().icomp_error());
  // Without its capacitor on TSCAP the unit's supply fails: the ICOMP error, cleared by a power cycle.
  board.ports.configure(kTscap, 0);
  scan();
  EXPECT_TRUE(unit().icomp_error());
  unit().power(false);
  unit().power(true);
  EXPECT_FALSE(unit().icomp_error());
  board.ports.configure(kTscap, kCtsuPin);
  unit().inject_icomp();
  scan();
  EXPECT_TRUE(unit().icomp_error());
}

// ---- the kit's driver ----

volatile bool g_scan_done = false;
ctsu_event_t g_event = CTSU_EVENT_SCAN_COMPLETE;
void on_scan(ctsu_callback_args_t* args) {
  g_event = args->event;
  g_scan_done = true;
}

ctsu_cfg_t padlamp_cfg() { return ctsu_tables::padlamp(on_scan); }

ctsu_instance_ctrl_t g_ctrl;
ctsu_cfg_t g_cfg;

// What one scan gave the flow.
struct ScanResult {
  fsp_err_t start, data;
  std::uint16_t counts[2];
  std::uint16_t so0;
  ctsu_event_t event;
};
std::vector<ScanResult>* g_results = nullptr;
int g_scans = 0;

// Opens the driver and runs g_scans scans, each waited for and fetched, 20 ms apart.
void scan_flow() {
  if (R_CTSU_Open(&g_ctrl, &g_cfg) != FSP_SUCCESS) return;
  for (int i = 0; i < g_scans; ++i) {
    g_scan_done = false;
    ScanResult r{};
    r.start = R_CTSU_ScanStart(&g_ctrl);
    while (!g_scan_done) R_BSP_SoftwareDelay(100, BSP_DELAY_UNITS_MICROSECONDS);
    r.counts[0] = r.counts[1] = 0xEEEE;
    r.data = R_CTSU_DataGet(&g_ctrl, r.counts);
    r.so0 = g_ctrl.so[0];
    r.event = g_event;
    g_results->push_back(r);
    R_BSP_SoftwareDelay(20, BSP_DELAY_UNITS_MILLISECONDS);
  }
}

class CtsuDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ctrl = {};
    g_cfg = padlamp_cfg();
    g_results = &results;
    g_scans = 0;
  }
  void run(int scans, std::function<void()> flow = scan_flow, vb::Duration span = vb::seconds(3)) {
    g_scans = scans;
    kit.power_on(std::move(flow), [this](vb::Board& b) {
      stand_in::route(b, 0, vb::event::kCtsuWrite, ctsu_write_isr);
      stand_in::route(b, 1, vb::event::kCtsuRead, ctsu_read_isr);
      stand_in::route(b, 2, vb::event::kCtsuEnd, ctsu_end_isr);
      wire_pins(b);
      b.ctsu().attach(kPad0, pad0);
      b.ctsu().attach(kPad1, *electrode1);
    });
    kit.run_for(span);
  }
  stand_in::KitBoard kit;
  std::vector<ScanResult> results;
  FixedElectrode pad0{13.9};
  FixedElectrode pad1{14.2};
  vb::Electrode* electrode1 = &pad1;  // what TS12's pin presents
};

TEST_F(CtsuDriver, OpenChecksItsArgumentsAndEnablesTheSlotsAtPriorityTwelve) {
  static std::vector<fsp_err_t> got;
  got.clear();
  run(0, [] {
    ctsu_cfg_t bad = padlamp_cfg();
    got.push_back(R_CTSU_Open(nullptr, &g_cfg));
    got.push_back(R_CTSU_Open(&g_ctrl, nullptr));
    bad.num_rx = 3;  // the channel bytes enable two
    got.push_back(R_CTSU_Open(&g_ctrl, &bad));
    bad = padlamp_cfg();
    bad.md = CTSU_MODE_MUTUAL_FULL_SCAN;
    got.push_back(R_CTSU_Open(&g_ctrl, &bad));
    got.push_back(R_CTSU_Open(&g_ctrl, &g_cfg));
    got.push_back(R_CTSU_Open(&g_ctrl, &g_cfg));
    std::uint16_t counts[2];
    got.push_back(R_CTSU_DataGet(&g_ctrl, nullptr));
    got.push_back(R_CTSU_DataGet(&g_ctrl, counts));  // tuning, nothing scanned yet
  }, vb::ms(1));
  EXPECT_EQ(got, (std::vector<fsp_err_t>{FSP_ERR_ASSERTION, FSP_ERR_ASSERTION, FSP_ERR_INVALID_ARGUMENT,
                                         FSP_ERR_INVALID_MODE, FSP_SUCCESS, FSP_ERR_ALREADY_OPEN,
                                         FSP_ERR_ASSERTION, FSP_ERR_CTSU_INCOMPLETE_TUNING}));
  auto& b = kit.board();
  for (int n = 0; n < 3; ++n) {
    EXPECT_TRUE(b.irqs.slot(n).enabled) << n;
    EXPECT_EQ(b.irqs.slot(n).priority, 12) << n;
  }
  EXPECT_TRUE(b.ctsu().powered());
  // The TSCAP pin was driven low for a moment and handed back to the unit.
  bool discharged = false;
  for (const auto& [pin, word] : b.ports.config_writes()) discharged |= pin == kTscap && word == 0x4;
  EXPECT_TRUE(discharged);
  EXPECT_TRUE(b.ports.selects(kTscap, vb::wiring::fn::kCtsu));
}

TEST_F(CtsuDriver, ScanStartRefusesWhileAScanRunsOrItsDataWaits) {
  static std::vector<fsp_err_t> got;
  got.clear();
  run(0, [] {
    std::uint16_t counts[2];
    R_CTSU_Open(&g_ctrl, &g_cfg);
    got.push_back(R_CTSU_ScanStart(&g_ctrl));
    got.push_back(R_CTSU_ScanStart(&g_ctrl));
    got.push_back(R_CTSU_DataGet(&g_ctrl, counts));
    R_BSP_SoftwareDelay(2, BSP_DELAY_UNITS_MILLISECONDS);
    got.push_back(R_CTSU_ScanStart(&g_ctrl));
    got.push_back(R_CTSU_DataGet(&g_ctrl, counts));
    got.push_back(R_CTSU_ScanStart(&g_ctrl));
    got.push_back(R_CTSU_ScanStop(&g_ctrl));
    got.push_back(R_CTSU_ScanStart(&g_ctrl));
    got.push_back(R_CTSU_Close(&g_ctrl));
    got.push_back(R_CTSU_ScanStart(&g_ctrl));
  }, vb::ms(5));
  EXPECT_EQ(got, (std::vector<fsp_err_t>{FSP_SUCCESS, FSP_ERR_CTSU_SCANNING, FSP_ERR_CTSU_SCANNING,
                                         FSP_ERR_CTSU_NOT_GET_DATA, FSP_ERR_CTSU_INCOMPLETE_TUNING, FSP_SUCCESS,
                                         FSP_SUCCESS, FSP_SUCCESS, FSP_SUCCESS, FSP_ERR_NOT_OPEN}));
  EXPECT_FALSE(kit.board().ctsu().powered());
}

TEST_F(CtsuDriver, TuningStepsTheOffsetOncePerScanThenTheCountsAreAMovingAverage) {
  pad0.pf = 13.9;  // 16413 at offset 170, 41.6 counts a step: at or under 15360 from offset 196
  pad1.pf = 13.4;  // 15527 at offset 171: 15360 at offset 175
  run(34);
  ASSERT_EQ(results.size(), 34u);
  std::size_t first_success = 0;
  while (first_success < results.size() && results[first_success].data != FSP_SUCCESS) ++first_success;
  ASSERT_EQ(first_success, 27u) << "the scan after the one that crossed the target";
  for (std::size_t i = 0; i < first_success; ++i) {
    EXPECT_EQ(results[i].data, FSP_ERR_CTSU_INCOMPLETE_TUNING) << i;
    EXPECT_EQ(results[i].counts[0], 0xEEEE) << "nothing written while tuning, scan " << i;
    EXPECT_EQ(results[i].start, FSP_SUCCESS);
  }
  // One step up per scan until the count was at or under the target, then it stays.
  for (std::size_t i = 0; i < 26; ++i) EXPECT_EQ(results[i].so0, 171 + i) << i;
  EXPECT_EQ(results[26].so0, 196);
  EXPECT_EQ(results[33].so0, 196);
  EXPECT_LE(pad0.counts[26], 15360);
  EXPECT_GT(pad0.counts[25], 15360);
  EXPECT_EQ(g_ctrl.so[1], 175);

  // From the first scan after tuning: (raw + previous x (a - 1)) / a with a up to 4. A fixed electrode
  // gives the same raw count each scan, so stepping it shows the average.
  EXPECT_EQ(results[27].counts[0], pad0.counts[27]);
  EXPECT_EQ(results[27].counts[1], pad1.counts[27]);
  EXPECT_EQ(results[33].counts[0], pad0.counts[33]);
}

TEST_F(CtsuDriver, TheMovingAverageWeighsTheNewCountByOneOverItsScans) {
  g_cfg.tunning_enable = false;
  static int scan = 0;
  scan = 0;
  struct Stepped : vb::Electrode {
    double picofarads(Picos) override { return 10.0 + (scan++ == 1 ? 1.0 : 0.0); }
  } stepped;
  electrode1 = &stepped;
  run(6, scan_flow, vb::ms(200));
  ASSERT_EQ(results.size(), 6u);
  // Scan 1 raw r0, scan 2 raw r0 + 1690 (one picofarad), then r0 again.
  const std::uint32_t r0 = results[0].counts[1];
  const std::uint32_t high = r0 + 1690;
  std::uint32_t avg = r0;
  const std::uint32_t raws[] = {r0, high, r0, r0, r0, r0};
  for (std::uint32_t a = 1, i = 0; i < 6; ++i, a = a < 4 ? a + 1 : 4) {
    avg = i == 0 ? raws[0] : (raws[i] + avg * (a - 1)) / a;
    EXPECT_NEAR(results[i].counts[1], avg, 1) << "scan " << i;
  }
  EXPECT_EQ(results[0].data, FSP_SUCCESS);
}

TEST_F(CtsuDriver, TheCallbacksEventTellsOverflowAndIcompAndIcompCyclesThePower) {
  static std::vector<ctsu_event_t> events;
  events.clear();
  g_cfg.tunning_enable = false;
  pad0.pf = 60;  // overflows at every scan
  run(1, [] {
    R_CTSU_Open(&g_ctrl, &g_cfg);
    std::uint16_t counts[2];
    for (int i = 0; i < 4; ++i) {
      auto& unit = kit::sim::board().ctsu();
      if (i == 1) unit.inject_icomp();
      if (i == 2) kit::sim::board().ports.configure(kTscap, 0);
      if (i == 3) kit::sim::board().ports.configure(kTscap, kCtsuPin);
      g_scan_done = false;
      R_CTSU_ScanStart(&g_ctrl);
      while (!g_scan_done) R_BSP_SoftwareDelay(100, BSP_DELAY_UNITS_MICROSECONDS);
      events.push_back(g_event);
      R_CTSU_DataGet(&g_ctrl, counts);
    }
  }, vb::ms(20));
  EXPECT_EQ(events, (std::vector<ctsu_event_t>{CTSU_EVENT_OVERFLOW, static_cast<ctsu_event_t>(3),
                                               static_cast<ctsu_event_t>(3), CTSU_EVENT_OVERFLOW}));
  EXPECT_FALSE(kit.board().ctsu().icomp_error());
}

TEST_F(CtsuDriver, DataGetWithoutANewScanGivesThePreviousCountsAgain) {
  static std::uint16_t first[2], second[2];
  static fsp_err_t got[2];
  g_cfg.tunning_enable = false;
  run(0, [] {
    R_CTSU_Open(&g_ctrl, &g_cfg);
    R_CTSU_ScanStart(&g_ctrl);
    R_BSP_SoftwareDelay(2, BSP_DELAY_UNITS_MILLISECONDS);
    got[0] = R_CTSU_DataGet(&g_ctrl, first);
    got[1] = R_CTSU_DataGet(&g_ctrl, second);
  }, vb::ms(5));
  EXPECT_EQ(got[0], FSP_SUCCESS);
  EXPECT_EQ(got[1], FSP_SUCCESS);
  EXPECT_EQ(first[0], pad0.counts.at(0));
  EXPECT_EQ(second[0], first[0]);
  EXPECT_EQ(second[1], first[1]);
}

}  // namespace
