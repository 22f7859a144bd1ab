// The touch button judgement on a sensing unit driver of the test's own, which hands out the counts the
// test chooses: Open's checks, the edge cases of padlamp's button 0, long random count sequences against
// a small model of the rules written here, the monitor record, and the sensitivity operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ctsu_tables.hpp"
extern "C" {
#include "rm_touch.h"
}

namespace {

// ---- a sensing unit driver that hands out the counts of the test ----

struct FakeUnit {
  fsp_err_t open_result = FSP_SUCCESS;
  fsp_err_t data_result = FSP_SUCCESS;
  fsp_err_t scan_result = FSP_SUCCESS;
  fsp_err_t close_result = FSP_SUCCESS;
  bool write_counts = true;  // false: the driver returns its result without writing the counts
  std::vector<std::uint16_t> counts{0, 0};
  int opens = 0;
  int closes = 0;
  int data_gets = 0;
  void (*callback)(ctsu_callback_args_t*) = nullptr;
};
// The driver functions below are plain function pointers and ignore the control block they are
// passed, so their settings and call counters have to live in one global. SetUp replaces it with a
// fresh value, which also undoes any error code a test has set.
FakeUnit g_unit;

fsp_err_t fake_open(ctsu_ctrl_t*, ctsu_cfg_t const*) {
  ++g_unit.opens;
  return g_unit.open_result;
}
fsp_err_t fake_scan_start(ctsu_ctrl_t*) { return g_unit.scan_result; }
fsp_err_t fake_data_get(ctsu_ctrl_t*, uint16_t* p_data) {
  ++g_unit.data_gets;
  // The caller's array is left alone when the result is an error or `write_counts` is false, so a
  // test can see what the judgement does with whatever the array held before the call. On success
  // the whole vector is copied, so its length has to match the elements of the opened unit;
  // `Instance::scan` sees to that.
  if (g_unit.data_result == FSP_SUCCESS && g_unit.write_counts) {
    std::memcpy(p_data, g_unit.counts.data(), g_unit.counts.size() * sizeof(uint16_t));
  }
  return g_unit.data_result;
}
fsp_err_t fake_scan_stop(ctsu_ctrl_t*) { return FSP_SUCCESS; }
fsp_err_t fake_callback_set(ctsu_ctrl_t*, void (*cb)(ctsu_callback_args_t*), void const*, ctsu_callback_args_t*) {
  g_unit.callback = cb;
  return FSP_SUCCESS;
}
fsp_err_t fake_close(ctsu_ctrl_t*) {
  ++g_unit.closes;
  return g_unit.close_result;
}

// The entries are matched to the table's members by position, so their order here matters.
const ctsu_api_t kFakeApi = {fake_open, fake_scan_start, fake_data_get, fake_scan_stop, fake_callback_set, fake_close};

// padlamp's tables, with the test's driver in place of the chip's.
ctsu_cfg_t unit_cfg(uint8_t num_rx = 2) { return ctsu_tables::padlamp(nullptr, num_rx); }

// Each entry is element index, threshold, hysteresis. With a reference of 20000, button 0 has its
// touch level at 20000 + 6505 = 26505 and its release level at 26505 - 325 = 26180; a count from
// 26180 to 26505 lies in the band between them and moves neither counter.
const touch_button_cfg_t kPadlampButtons[] = {{0, 6505, 325}, {1, 6532, 326}};

// One touch instance with everything it points to. The members refer to one another by address
// (`ctsu` to `unit` and `unit_ctrl`, `cfg` to `ctsu` and the button records), so an Instance has
// to be used where it was built: a copy would still point into the first one. The usual order is
// build, change settings, `bind` if the buttons changed, `open`, then `scan`.
struct Instance {
  ctsu_cfg_t unit = unit_cfg();
  int unit_ctrl = 0;  // the test's driver keeps no control block
  ctsu_instance_t ctsu{&unit_ctrl, &unit, &kFakeApi};
  std::vector<touch_button_cfg_t> buttons{std::begin(kPadlampButtons), std::end(kPadlampButtons)};
  touch_cfg_t cfg{};
  touch_instance_ctrl_t ctrl{};

  Instance() {
    frequencies(3, 3, 255, 0);
    cfg.number = 0;
    cfg.p_ctsu_instance = &ctsu;
    bind();
  }
  // Points the configuration at the button records (after the test changed them).
  void bind() {
    // Resizing or replacing the vector can move its storage, and the count is held separately, so
    // both are refreshed together. No buttons is expressed as a null pointer with a count of 0.
    cfg.p_buttons = buttons.empty() ? nullptr : buttons.data();
    cfg.num_buttons = static_cast<uint8_t>(buttons.size());
  }
  void frequencies(uint8_t on, uint8_t off, uint16_t drift, uint16_t cancel) {
    cfg.on_freq = on;
    cfg.off_freq = off;
    cfg.drift_freq = drift;
    cfg.cancel_freq = cancel;
  }
  // Instance `number` with no buttons on a unit of one element.
  void element_only(uint8_t number) {
    // The unit is overwritten in place, so the pointer `ctsu` holds to it stays good and the next
    // `scan` cuts its counts to one element.
    unit = unit_cfg(1);
    buttons.clear();
    bind();
    cfg.number = number;
  }
  fsp_err_t open() { return RM_TOUCH_Open(&ctrl, &cfg); }
  // One scan with these counts, judged.
  fsp_err_t scan(std::vector<std::uint16_t> counts, uint64_t* status = nullptr) {
    // The driver copies as many counts as the vector holds, so it is cut or filled with zeros to
    // the number of elements. The counts stay in `g_unit` afterwards: a direct RM_TOUCH_DataGet
    // later judges the same values again.
    counts.resize(unit.num_rx);
    g_unit.counts = counts;
    uint64_t local = 0;
    return RM_TOUCH_DataGet(&ctrl, status != nullptr ? status : &local, nullptr, nullptr);
  }
};

class TouchJudgement : public ::testing::Test {
 protected:
  // Puts the shared state back to that of a program that has opened nothing. Tests leave their
  // instances open, so setting the slot index to 0 is what frees the pools for the next one. The
  // table-driven tests also call this themselves at the start of each case. References and
  // counters are not cleared here, because Open zeroes the slots it takes.
  void SetUp() override {
    g_unit = FakeUnit{};
    g_touch_button_index = 0;
    g_touch_monitor_id = 0;
    std::memset(g_touch_monitor_size, 0, sizeof g_touch_monitor_size);
    for (auto& b : g_touch_monitor_buf) b = 0;
  }
};

// ---- Open ----

TEST_F(TouchJudgement, OpenRefusesBadArgumentsBeforeTakingAnySlotOrOpeningTheUnit) {
  struct Case {
    const char* what;
    uint8_t on_freq, off_freq;
    uint16_t cancel_freq;
    uint16_t threshold, hysteresis;
    uint8_t elem_index;
    uint8_t number;
    fsp_err_t expected;
  };
  // A cancel frequency of 0 turns cancelling off; any other value has to reach on_freq, so with
  // on_freq 3 the values 1 and 2 are refused and 3 is accepted. A threshold of 324 with hysteresis
  // 325 would put the release level one below the reference. The unit has two elements, so index 2
  // is the first one out of range.
  const Case cases[] = {
      {"padlamp's own", 3, 3, 0, 6505, 325, 0, 0, FSP_SUCCESS},
      {"cancel equal to on_freq", 3, 3, 3, 6505, 325, 0, 0, FSP_SUCCESS},
      {"threshold equal to hysteresis", 3, 3, 0, 300, 300, 0, 0, FSP_SUCCESS},
      {"on_freq 0", 0, 3, 0, 6505, 325, 0, 0, FSP_ERR_INVALID_ARGUMENT},
      {"off_freq 0", 3, 0, 0, 6505, 325, 0, 0, FSP_ERR_INVALID_ARGUMENT},
      {"cancel 1 below on_freq 3", 3, 3, 1, 6505, 325, 0, 0, FSP_ERR_INVALID_ARGUMENT},
      {"cancel 2 below on_freq 3", 3, 3, 2, 6505, 325, 0, 0, FSP_ERR_INVALID_ARGUMENT},
      {"threshold below hysteresis", 3, 3, 0, 324, 325, 0, 0, FSP_ERR_INVALID_ARGUMENT},
      {"element beyond the unit's", 3, 3, 0, 6505, 325, 2, 0, FSP_ERR_INVALID_ARGUMENT},
      {"instance number 8", 3, 3, 0, 6505, 325, 0, 8, FSP_ERR_INVALID_ARGUMENT},
  };
  for (const auto& c : cases) {
    SetUp();
    Instance t;
    t.frequencies(c.on_freq, c.off_freq, 255, c.cancel_freq);
    t.cfg.number = c.number;
    // The values under test go into the last button while button 0 stays valid. A version that
    // took slots while still checking would have moved the index by the time it met the bad
    // record, and the index check below would show it.
    t.buttons[1] = {c.elem_index, c.threshold, c.hysteresis};
    t.bind();
    EXPECT_EQ(t.open(), c.expected) << c.what;
    const bool opened = c.expected == FSP_SUCCESS;
    EXPECT_EQ(g_unit.opens, opened ? 1 : 0) << c.what;
    EXPECT_EQ(g_touch_button_index, opened ? 2 : 0) << c.what;
    EXPECT_EQ(t.ctrl.open, opened ? 0x544F5543u : 0u) << c.what;
  }
}

TEST_F(TouchJudgement, OpenSeedsNothingCopiesTheSettingsAndSizesTheMonitorRecord) {
  Instance t;
  g_touch_button_reference[0] = 999;  // left over from an earlier instance: Open zeroes its slots
  g_touch_button_on_count[1] = 7;
  ASSERT_EQ(t.open(), FSP_SUCCESS);
  EXPECT_EQ(t.ctrl.p_touch_cfg, &t.cfg);
  EXPECT_EQ(t.ctrl.p_ctsu_instance, &t.ctsu);
  EXPECT_EQ(t.ctrl.binfo.p_reference, &g_touch_button_reference[0]);
  EXPECT_EQ(g_touch_button_reference[0], 0);
  EXPECT_EQ(g_touch_button_on_count[1], 0);
  EXPECT_EQ(g_touch_button_threshold[0], 6505);
  EXPECT_EQ(g_touch_button_hysteresis[1], 326);
  EXPECT_EQ(t.ctrl.binfo.on_freq, 3);
  EXPECT_EQ(t.ctrl.binfo.drift_freq, 255);
  // 4 bytes of header, 2 x 2 of counts, 2 that introduce the buttons, 2 x 7 of button data and 1
  // closing id make 25.
  EXPECT_EQ(g_touch_monitor_size[0], 25);
  // A second open must have no side effects: neither the unit nor the slot index may be touched
  // again.
  EXPECT_EQ(t.open(), FSP_ERR_ALREADY_OPEN);
  EXPECT_EQ(g_unit.opens, 1);
  EXPECT_EQ(g_touch_button_index, 2);
}

TEST_F(TouchJudgement, OpenNeverHandsOutSlotsBeyondThePoolsAndAFailedUnitGivesThemBack) {
  Instance first;
  ASSERT_EQ(first.open(), FSP_SUCCESS);  // padlamp's two buttons fill the pools
  Instance second;
  second.cfg.number = 1;
  // One button would be enough to overrun, since the first instance has taken both slots. The
  // refusal comes before the unit is opened, which is why the open count stays at 1.
  second.buttons.resize(1);
  second.bind();
  EXPECT_EQ(second.open(), FSP_ERR_OUT_OF_MEMORY);
  EXPECT_EQ(g_touch_button_index, 2);
  EXPECT_EQ(g_unit.opens, 1);

  // Closed, the first gives its slots back and the second fits; a unit that fails to open keeps none.
  EXPECT_EQ(RM_TOUCH_Close(&first.ctrl), FSP_SUCCESS);
  EXPECT_EQ(g_touch_button_index, 0);
  // The slots are available this time, so the failure comes from the unit itself. The index has to
  // be back at 0 and the control block unmarked, or the retry below could not succeed.
  g_unit.open_result = FSP_ERR_IN_USE;
  EXPECT_EQ(second.open(), FSP_ERR_IN_USE);
  EXPECT_EQ(g_touch_button_index, 0);
  EXPECT_NE(second.ctrl.open, 0x544F5543u);
  g_unit.open_result = FSP_SUCCESS;
  EXPECT_EQ(second.open(), FSP_SUCCESS);
  EXPECT_EQ(g_touch_button_index, 1);
}

TEST_F(TouchJudgement, NullArgumentsToOpenAndCheckedOperationsAreRefused) {
  Instance t;
  EXPECT_EQ(RM_TOUCH_Open(nullptr, &t.cfg), FSP_ERR_ASSERTION);
  EXPECT_EQ(RM_TOUCH_Open(&t.ctrl, nullptr), FSP_ERR_ASSERTION);
  t.cfg.p_ctsu_instance = nullptr;
  EXPECT_EQ(t.open(), FSP_ERR_ASSERTION);
  EXPECT_EQ(RM_TOUCH_ScanStop(nullptr), FSP_ERR_ASSERTION);
  EXPECT_EQ(RM_TOUCH_Close(nullptr), FSP_ERR_ASSERTION);
  // The control block is zeroed and never opened, so both operations stop at the open mark and the
  // driver's close is not reached.
  EXPECT_EQ(RM_TOUCH_ScanStop(&t.ctrl), FSP_ERR_NOT_OPEN);
  EXPECT_EQ(RM_TOUCH_Close(&t.ctrl), FSP_ERR_NOT_OPEN);
  EXPECT_EQ(g_unit.closes, 0);
}

TEST_F(TouchJudgement, CloseGivesBackTheSlotsAndClearsTheMarkWhateverTheUnitSays) {
  Instance t;
  ASSERT_EQ(t.open(), FSP_SUCCESS);
  // The unit's error is handed to the caller, but the touch side is closed all the same; otherwise
  // the slots would stay taken with no instance left to release them.
  g_unit.close_result = FSP_ERR_NOT_OPEN;
  EXPECT_EQ(RM_TOUCH_Close(&t.ctrl), FSP_ERR_NOT_OPEN);
  EXPECT_EQ(t.ctrl.open, 0u);
  EXPECT_EQ(g_touch_button_index, 0);
  EXPECT_EQ(g_unit.closes, 1);
}

TEST_F(TouchJudgement, OperationsPassTheUnitDriversResultsOn) {
  Instance t;
  ASSERT_EQ(t.open(), FSP_SUCCESS);
  for (fsp_err_t e : {FSP_SUCCESS, FSP_ERR_CTSU_SCANNING, FSP_ERR_CTSU_NOT_GET_DATA}) {
    g_unit.scan_result = e;
    EXPECT_EQ(RM_TOUCH_ScanStart(&t.ctrl), e);
  }
  // The plus sign turns the lambda into an ordinary function pointer, so that it can be compared
  // with the one the driver received.
  auto cb = +[](touch_callback_args_t*) {};
  EXPECT_EQ(RM_TOUCH_CallbackSet(&t.ctrl, cb, nullptr, nullptr), FSP_SUCCESS);
  EXPECT_EQ(g_unit.callback, cb);
  uint16_t rx = 1, tx = 2;
  uint8_t touches = 3;
  // The call reports success but writes none of its three outputs: they keep 1, 2 and 3, which add
  // up to 6.
  EXPECT_EQ(RM_TOUCH_PadDataGet(&t.ctrl, &rx, &tx, &touches), FSP_SUCCESS);
  EXPECT_EQ(rx + tx + touches, 6);
  EXPECT_EQ(RM_TOUCH_ScanStop(&t.ctrl), FSP_SUCCESS);
  EXPECT_EQ(g_touch_on_ctsu.open, RM_TOUCH_Open);
  EXPECT_EQ(g_touch_on_ctsu.driftControl, RM_TOUCH_DriftControl);
}

// ---- DataGet while the unit scans or tunes ----

TEST_F(TouchJudgement, DataGetWhileScanningOrTuningChangesNothingAndLeavesTheCallersWord) {
  Instance t;
  ASSERT_EQ(t.open(), FSP_SUCCESS);
  ASSERT_EQ(t.scan({20000, 20000}), FSP_SUCCESS);  // seeds
  // Three scans over the level bring the on counter to 3, one scan short of setting the bit. If
  // either of the failing calls below were judged, the status would change at once, so the test
  // would notice even a single stray judgement.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(t.scan({30000, 20000}), FSP_SUCCESS);
  const uint8_t id = g_touch_monitor_id;
  for (fsp_err_t e : {FSP_ERR_CTSU_INCOMPLETE_TUNING, FSP_ERR_CTSU_SCANNING}) {
    g_unit.data_result = e;
    uint64_t word = 0xDEADBEEFCAFEF00DULL;
    EXPECT_EQ(t.scan({30000, 20000}, &word), e);
    EXPECT_EQ(word, 0xDEADBEEFCAFEF00DULL);
    EXPECT_EQ(g_touch_button_on_count[0], 3);
    EXPECT_EQ(t.ctrl.binfo.status, 0u);
    EXPECT_EQ(g_touch_monitor_id, id);
  }
}

TEST_F(TouchJudgement, AnotherResultOfTheUnitIsJudgedWithCountsThatStartAtZero) {
  Instance t;
  ASSERT_EQ(t.open(), FSP_SUCCESS);
  ASSERT_EQ(t.scan({20000, 20000}), FSP_SUCCESS);
  g_unit.data_result = FSP_ERR_CTSU_NOT_GET_DATA;  // a code the driver does not give: nothing written
  uint64_t word = 5;
  // The 60000s never reach the judgement because the driver writes nothing for this result. The
  // count judged is 0, under the release level 20000 + 6532 - 326 or 20000 + 6505 - 325, so the
  // off counter advances; had the 60000s been used, the on counter would have moved instead.
  EXPECT_EQ(t.scan({60000, 60000}, &word), FSP_SUCCESS);
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(g_touch_button_off_count[0], 1);  // a count of 0 is under the release level
  EXPECT_EQ(g_touch_monitor_buf[4], 0);
}

// ---- the edge cases of padlamp's button 0 ----

// One step of a case: the count of button 0 (button 1 stays at its reference) and the status bit 0
// expected after it; a reference to expect, where one is given.
struct Step {
  // A negative `reference` means it is not checked at this step, which leaves 0 free as a value to
  // expect: that is what a count of 0 at seeding gives.
  int count;
  int bit;
  int reference = -1;
};

constexpr int R = 20000;

std::vector<Step> repeat(int count, int times, int bit) { return std::vector<Step>(static_cast<std::size_t>(times), {count, bit}); }
std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST_F(TouchJudgement, EdgeCasesOfButtonZero) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    uint16_t cancel_freq = 0;
    uint16_t drift_freq = 255;
  };
  // 255 untouched counts of mean 20010.27 (truncated 20010), after a seeding at R.
  std::vector<Step> drift_run{{R, 0, R}};
  // The offsets i % 22 over 255 scans are 11 full rounds of 231 and a last part of 78, together
  // 2619, and 2619 / 255 = 10.27. The reference has to stay at R for 254 scans and move on the
  // 255th.
  for (int i = 0; i < 255; ++i) drift_run.push_back({20000 + (i % 22), 0, i == 254 ? 20010 : R});
  // Touched and released after 100 untouched scans: what was gathered before the touch is dropped, and
  // the 255 scans count from the release on.
  std::vector<Step> drift_emptied{{R, 0, R}};
  for (int i = 0; i < 100; ++i) drift_emptied.push_back({R + 100, 0, R});
  // The three scans before the bit is set still count as untouched and add to the sum; the fourth
  // sets the bit and empties it. The scan that clears the bit is already gathered again, so it,
  // the 253 below and the last one make 255. If the earlier scans had been kept, the reference
  // would have moved sooner.
  drift_emptied = join({drift_emptied, repeat(R + 6506, 3, 0), {{R + 6506, 1}}, repeat(R + 200, 3, 1), {{R + 200, 0}}});
  for (int i = 0; i < 253; ++i) drift_emptied.push_back({R + 200, 0, R});
  drift_emptied.push_back({R + 200, 0, R + 200});

  // Both comparisons are strict, so a count equal to the touch or release level changes nothing. A
  // counter first climbs to its frequency and the scan after that changes the bit, hence the
  // fourth scan for a frequency of 3. A reference of 0 doubles as "not seeded yet", which is why a
  // count of 0 at seeding makes the next scan seed again.
  const Case cases[] = {
      {"the first scan only seeds", {{R, 0, R}}},
      {"R + 6505 is not over the touch level", join({{{R, 0, R}}, repeat(R + 6505, 8, 0)})},
      {"four scans at R + 6506 set the bit on the fourth", join({{{R, 0}}, repeat(R + 6506, 3, 0), {{R + 6506, 1}}})},
      {"the release level keeps it touched; four scans at R + 6179 clear it on the fourth",
       join({{{R, 0}}, repeat(R + 6506, 3, 0), repeat(R + 6506, 1, 1), repeat(R + 6180, 6, 1),
             repeat(R + 6179, 3, 1), {{R + 6179, 0}}})},
      {"a scan in the band neither resets nor advances the on counter",
       join({{{R, 0}}, repeat(R + 6506, 2, 0), {{R + 6300, 0}}, {{R + 6506, 0}}, {{R + 6506, 1}}})},
      {"a scan in the band neither resets nor advances the off counter",
       join({{{R, 0}}, repeat(R + 6506, 3, 0), {{R + 6506, 1}}, repeat(R, 2, 1), {{R + 6200, 1}}, {{R, 1}},
             {{R, 0}}})},
      {"a count of 0 at seeding leaves the reference 0: the next scan seeds again",
       {{0, 0, 0}, {R + 6506, 0, R + 6506}, {R + 6506, 0, R + 6506}}},
      {"touched while seeded: the touched count is the reference",
       join({{{R + 8000, 0, R + 8000}}, repeat(R + 8000, 10, 0)})},
      {"cancel 10: reported on the third scan over the level, cancelled on the ninth",
       join({{{R, 0}}, repeat(R + 7000, 2, 0), repeat(R + 7000, 6, 1), {{R + 7001, 0, R + 7001}},
             repeat(R + 7001, 3, 0)}),
       10},
      {"cancel equal to on_freq never cancels", join({{{R, 0}}, repeat(R + 7000, 3, 0), repeat(R + 7000, 40, 1)}), 3},
      {"after 255 untouched scans the reference is their truncated mean", drift_run},
      {"a touched scan empties the drift sum", drift_emptied},
      {"drift 0 keeps the seeded reference", join({{{R, 0, R}}, repeat(R + 3000, 600, 0)}), 0, 0},
      {"a reference whose touch level passes 65535 freezes the judgement while drift runs",
       // (10 x 65535 + 245 x 20000) / 255 = 21785: its touch level 28290 is in range again.
       join({{{60000, 0, 60000}}, repeat(65535, 10, 0), repeat(20000, 244, 0), {{20000, 0, 21785}},
             repeat(28291, 3, 0), {{28291, 1}}})},
  };
  for (const auto& c : cases) {
    SetUp();
    Instance t;
    t.cfg.cancel_freq = c.cancel_freq;
    t.cfg.drift_freq = c.drift_freq;
    ASSERT_EQ(t.open(), FSP_SUCCESS) << c.what;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // All bits start set, so a call that returned success without writing the whole word would
      // fail the checks on both bit 0 and the bits above it.
      uint64_t status = ~uint64_t{0};
      // Button 1 is fed its own reference on each scan, so even its drift mean stays at R and its
      // bit stays clear.
      ASSERT_EQ(t.scan({static_cast<uint16_t>(s.count), R}, &status), FSP_SUCCESS);
      ASSERT_EQ(status & 1, static_cast<uint64_t>(s.bit)) << c.what << ", scan " << i + 1;
      ASSERT_EQ(status >> 1, 0u) << c.what << ", scan " << i + 1;
      if (s.reference >= 0) {
        ASSERT_EQ(g_touch_button_reference[0], s.reference) << c.what << ", scan " << i + 1;
      }
    }
  }
}

TEST_F(TouchJudgement, TwoDataGetCallsForOneScanCountItTwice) {
  Instance t;
  ASSERT_EQ(t.open(), FSP_SUCCESS);
  ASSERT_EQ(t.scan({R, R}), FSP_SUCCESS);
  uint64_t status = 0;
  ASSERT_EQ(t.scan({R + 6506, R}, &status), FSP_SUCCESS);
  // No new scan takes place: the driver hands out the same counts and the judgement counts them
  // again. The fourth call on these counts sets the bit, just as four separate scans would.
  ASSERT_EQ(RM_TOUCH_DataGet(&t.ctrl, &status, nullptr, nullptr), FSP_SUCCESS);
  EXPECT_EQ(g_touch_button_on_count[0], 2);
  ASSERT_EQ(RM_TOUCH_DataGet(&t.ctrl, &status, nullptr, nullptr), FSP_SUCCESS);
  ASSERT_EQ(RM_TOUCH_DataGet(&t.ctrl, &status, nullptr, nullptr), FSP_SUCCESS);
  EXPECT_EQ(status, 1u);
}

TEST_F(TouchJudgement, DriftControlSetsTheFrequencyAndZeroStopsIt) {
  Instance t;
  ASSERT_EQ(t.open(), FSP_SUCCESS);
  ASSERT_EQ(t.scan({R, R}), FSP_SUCCESS);
  EXPECT_EQ(RM_TOUCH_DriftControl(&t.ctrl, 0), FSP_SUCCESS);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(t.scan({R + 100, R}), FSP_SUCCESS);
  EXPECT_EQ(g_touch_button_reference[0], R);
  // Turned on with 4 while nothing is gathered: a new reference after four scans.
  EXPECT_EQ(RM_TOUCH_DriftControl(&t.ctrl, 4), FSP_SUCCESS);
  // The offsets 100 to 103 have a mean of 101.5, cut to 101.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(t.scan({static_cast<uint16_t>(R + 100 + i), R}), FSP_SUCCESS);
  EXPECT_EQ(g_touch_button_reference[0], R + 101);
  // Lowered below what is already gathered: the sum ends at the next scan, over what it holds.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(t.scan({R + 300, R}), FSP_SUCCESS);
  // Three counts are held and the next makes four, already past the new frequency of 2. The sum 4
  // x 20300 divided by the 4 counts held gives 20300; divided by the frequency it would give
  // 40600, so the check below tells the two apart.
  EXPECT_EQ(RM_TOUCH_DriftControl(&t.ctrl, 2), FSP_SUCCESS);
  ASSERT_EQ(t.scan({R + 300, R}), FSP_SUCCESS);
  EXPECT_EQ(g_touch_button_reference[0], R + 300);
  EXPECT_EQ(g_touch_button_drift_count[0], 0);
}

// ---- the rules, written again as a model, against long random count sequences ----

struct ModelButton {
  uint16_t threshold, hysteresis;
  uint16_t reference = 0, on = 0, off = 0, drift_count = 0;
  uint32_t drift_sum = 0;
  bool touched = false;
};

// The judgement restated plainly, one button at a time and in the same order: seed, compare with
// the levels, then drift. Its frequencies are fixed for a run, so it does not cover a drift
// frequency changed while a sum is being gathered.
struct Model {
  int on_freq, off_freq, drift_freq, cancel_freq;
  std::vector<ModelButton> buttons;

  void scan(const std::vector<uint16_t>& counts, const std::vector<touch_button_cfg_t>& cfg) {
    for (std::size_t n = 0; n < buttons.size(); ++n) {
      ModelButton& b = buttons[n];
      const int v = counts[cfg[n].elem_index];
      // The seeding scan ends here: it is neither judged nor added to the drift sum.
      if (b.reference == 0) {
        b.reference = static_cast<uint16_t>(v);
        continue;
      }
      // Worked out as int so that it can exceed 65535. Held in 16 bits, 60000 + 6505 would wrap to
      // 969 and almost any count would look like a touch.
      const int touch_level = b.reference + b.threshold;
      // A 16-bit count could never exceed a level beyond 65535, so such a button is not judged and
      // its bit and counters stand still. The drift below still runs, and is what can bring the
      // reference back into range.
      if (touch_level <= 65535) {
        const int release_level = touch_level - b.hysteresis;
        if (v > touch_level) {
          b.off = 0;
          if (b.on < on_freq) {
            ++b.on;
          } else {
            b.touched = true;
          }
          // With cancelling on, the on counter advances a second time in the same scan, until it
          // reaches on_freq from the first step. For on_freq 3 and cancel 10 it reads 2, 4, 5, 6,
          // 7, 8, 9, 10 after the first eight scans: the bit is set on the third, and the ninth
          // finds 10 and cancels.
          if (cancel_freq > on_freq) {
            if (b.on < cancel_freq) {
              ++b.on;
            } else {
              b.touched = false;
              b.on = 0;
              // The present count becomes the reference, so the same count no longer exceeds the
              // touch level and the button stays released until the count rises further.
              b.reference = static_cast<uint16_t>(v);
            }
          }
        } else if (v < release_level) {
          b.on = 0;
          if (b.off < off_freq) {
            ++b.off;
          } else {
            b.touched = false;
          }
        }
      }
      if (drift_freq == 0) continue;
      // This looks at the bit as the comparison above has just left it, so the scan that sets the
      // bit drops the sum and the one that clears or cancels it is the first of a new sum.
      if (b.touched) {
        b.drift_sum = 0;
        b.drift_count = 0;
      } else {
        // The sum cannot overflow: 65535 counts of 65535 come to 4294836225, still under 2 to the
        // power of 32.
        b.drift_sum += static_cast<uint32_t>(v);
        if (++b.drift_count == drift_freq) {
          b.reference = static_cast<uint16_t>(b.drift_sum / static_cast<uint32_t>(drift_freq));
          b.drift_sum = 0;
          b.drift_count = 0;
        }
      }
    }
  }
  uint64_t status() const {
    uint64_t s = 0;
    // The cast comes before the shift so that the shift is done in 64 bits, the width of the
    // status word.
    for (std::size_t n = 0; n < buttons.size(); ++n) s |= static_cast<uint64_t>(buttons[n].touched) << n;
    return s;
  }
};

// A pad's counts over time: a baseline that drifts, noise inside or outside the band, touches held and
// let go, and now and then a count near the top of the range or a zero.
class CountSource {
 public:
  // Both pads draw from the one generator passed by reference, so the numbers each gets depend on
  // the order in which they are asked.
  CountSource(std::mt19937& rng, int threshold) : rng_(rng), threshold_(threshold) { next_phase(); }
  uint16_t next() {
    if (--left_ <= 0) next_phase();
    base_ += drift_;
    // The lower limit of 1 keeps a slow downward drift from settling at 0, the value that counts
    // as unseeded. Zeros still occur through the rare outliers below or through noise.
    base_ = std::clamp(base_, 1.0, 65535.0);
    double v = base_ + (touched_ ? lift_ : 0.0) + noise_ * std::normal_distribution<double>(0, 1)(rng_);
    if (uniform(0, 999) == 0) v = uniform(0, 1) ? 65535 : 0;
    return static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
  }

 private:
  int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  void next_phase() {
    left_ = uniform(1, 400);
    touched_ = uniform(0, 2) == 0;
    // A lift from inside the band up to well over the threshold.
    lift_ = threshold_ * (0.9 + 0.3 * std::uniform_real_distribution<double>(0, 1)(rng_));
    noise_ = std::array<double, 4>{0, 20, 150, 600}[static_cast<std::size_t>(uniform(0, 3))];
    drift_ = std::array<double, 3>{0, 0.5, -0.5}[static_cast<std::size_t>(uniform(0, 2))];
    // A baseline above 65535 - 6505 = 59030 puts the touch level of the first pad out of range. It
    // lasts across phases until the line below happens to draw a new one, which gives the drift
    // time to follow it up and later come down again.
    if (uniform(0, 19) == 0) base_ = 65535 - uniform(0, 8000);  // touch level beyond the counter
    if (uniform(0, 19) == 0) base_ = uniform(1000, 30000);
  }

  std::mt19937& rng_;
  int threshold_;
  double base_ = 18000;
  double drift_ = 0, lift_ = 0, noise_ = 0;
  bool touched_ = false;
  int left_ = 0;
};

TEST_F(TouchJudgement, RandomCountSequencesAgreeWithTheModelScanByScan) {
  struct Settings {
    uint8_t on_freq, off_freq;
    uint16_t drift_freq, cancel_freq;
  };
  // The rows are padlamp's own values, the same with cancelling, uneven on and off frequencies
  // with a short drift, drift off with cancelling, and a cancel frequency equal to on_freq, which
  // must not cancel.
  const Settings settings[] = {{3, 3, 255, 0}, {3, 3, 255, 10}, {1, 5, 7, 0}, {4, 2, 0, 6}, {2, 2, 3, 2}};
  // A fixed seed makes a failure repeat on the next run of the same build.
  std::mt19937 rng(20261219);
  for (const auto& s : settings) {
    SetUp();
    Instance t;
    t.frequencies(s.on_freq, s.off_freq, s.drift_freq, s.cancel_freq);
    ASSERT_EQ(t.open(), FSP_SUCCESS);
    Model m{s.on_freq, s.off_freq, s.drift_freq, s.cancel_freq, {}};
    for (const auto& b : t.buttons) m.buttons.push_back({b.threshold, b.hysteresis});
    CountSource pad0(rng, 6505), pad1(rng, 6532);
    for (int scan = 0; scan < 40000; ++scan) {
      // The elements of a braced list are evaluated from left to right, so pad0 draws before pad1
      // on each scan and the sequence is well defined.
      const std::vector<uint16_t> counts{pad0.next(), pad1.next()};
      uint64_t status = 0;
      ASSERT_EQ(t.scan(counts, &status), FSP_SUCCESS);
      m.scan(counts, t.buttons);
      const std::string where = "settings " + std::to_string(&s - settings) + ", scan " + std::to_string(scan);
      ASSERT_EQ(status, m.status()) << where;
      for (std::size_t n = 0; n < 2; ++n) {
        // The internal state is compared as well as the status, so a difference is reported on the
        // scan where it arises instead of many scans later, when it finally reaches a bit. The
        // drift sum has no check of its own, but shows in the reference once it is divided.
        ASSERT_EQ(g_touch_button_reference[n], m.buttons[n].reference) << where << ", button " << n;
        ASSERT_EQ(g_touch_button_on_count[n], m.buttons[n].on) << where << ", button " << n;
        ASSERT_EQ(g_touch_button_off_count[n], m.buttons[n].off) << where << ", button " << n;
        ASSERT_EQ(g_touch_button_drift_count[n], m.buttons[n].drift_count) << where << ", button " << n;
      }
    }
  }
}

// ---- the monitor record ----

TEST_F(TouchJudgement, MonitorRecordOfPadlampHoldsCountsAndButtonsLittleEndian) {
  Instance t;
  ASSERT_EQ(t.open(), FSP_SUCCESS);
  g_touch_monitor_id = 254;
  ASSERT_EQ(t.scan({0x1234, 0x5678}), FSP_SUCCESS);  // seeds both
  ASSERT_EQ(g_touch_monitor_id, 255);
  // The first three scans fill the on counter and the fourth sets the bit, so the record checked
  // below is the first to show button 0 touched.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(t.scan({0x1234 + 6506, 0x5678}), FSP_SUCCESS);
  EXPECT_EQ(g_touch_monitor_id, 3);  // 255 wraps to 0
  const uint16_t c0 = 0x1234 + 6506;  // 0x2DA2
  // The record carries the id as it was before this scan advanced it: 2 here, while the global
  // already reads 3. Values of two bytes have the low byte first, so 6505 = 0x1969 appears as
  // 0x69, 0x19.
  const uint8_t expected[25] = {
      2, 0, 0, 2,                                // id, instance number, self scan, elements
      c0 & 0xFF, c0 >> 8, 0x78, 0x56,            // the counts of this scan
      0, 2,                                      // button block, buttons
      1, 0x34, 0x12, 0x69, 0x19, 0x45, 0x01,     // button 0: touched, reference, 6505, 325
      0, 0x78, 0x56, 0x84, 0x19, 0x46, 0x01,     // button 1: released, reference, 6532, 326
      2,                                         // the id again
  };
  for (std::size_t i = 0; i < sizeof expected; ++i) EXPECT_EQ(g_touch_monitor_buf[i], expected[i]) << "byte " << i;
  EXPECT_EQ(g_touch_monitor_buf[25], 0) << "beyond the record";
}

TEST_F(TouchJudgement, MonitorRecordsFollowTheLowerNumberedOnesAndOneThatWouldNotFitIsNotWritten) {
  // Instance 0 (25 bytes) and instance 1 without buttons on one element (7 bytes) from byte 25.
  Instance a;
  a.buttons.resize(1);
  a.bind();
  ASSERT_EQ(a.open(), FSP_SUCCESS);
  Instance b;
  b.element_only(1);
  ASSERT_EQ(b.open(), FSP_SUCCESS);
  // One button on two elements takes 4 + 4 + 2 + 7 + 1 = 18 bytes, so the record of instance 1
  // starts at byte 18. Without buttons the button block is left out altogether: 4 + 2 + 1 = 7.
  EXPECT_EQ(g_touch_monitor_size[0], 18);
  EXPECT_EQ(g_touch_monitor_size[1], 7);
  ASSERT_EQ(b.scan({0xABCD}), FSP_SUCCESS);
  const uint8_t expected[7] = {0, 1, 0, 1, 0xCD, 0xAB, 0};
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(g_touch_monitor_buf[18 + i], expected[i]) << "byte " << i;

  // Instance 7 placed after sizes that fill the buffer: its record is left out, the id still counts.
  Instance c;
  c.element_only(7);
  ASSERT_EQ(c.open(), FSP_SUCCESS);
  // A record starts at the sum of the sizes of the lower-numbered instances: 18 + 7 + 5 x 10 = 75,
  // so this one would need bytes 75 to 81. The sizes are written directly, which spares opening
  // five more instances.
  for (int n = 2; n < 7; ++n) g_touch_monitor_size[n] = 10;
  uint8_t before[TOUCH_MONITOR_BUFFER_SIZE];
  for (std::size_t i = 0; i < sizeof before; ++i) before[i] = g_touch_monitor_buf[i];
  ASSERT_EQ(c.scan({0x1111}), FSP_SUCCESS);
  for (std::size_t i = 0; i < sizeof before; ++i) EXPECT_EQ(g_touch_monitor_buf[i], before[i]) << "byte " << i;
  EXPECT_EQ(g_touch_monitor_id, 2);
}

// ---- sensitivity ratio and threshold adjustment ----

TEST_F(TouchJudgement, SensitivityRatioUsesEachButtonsOwnElement) {
  Instance t;
  t.buttons = {{1, 1000, 50}, {0, 2000, 100}};  // crossed: button 0 on element 1
  t.bind();
  ASSERT_EQ(t.open(), FSP_SUCCESS);
  ASSERT_EQ(t.scan({10000, 20000}), FSP_SUCCESS);  // references: button 0 20000, button 1 10000
  // Set without a scan: the ratio call fetches the counts from the driver itself and compares them
  // with the references seeded above.
  g_unit.counts = {10500, 20400};
  uint16_t ratio[2] = {7, 7};
  touch_sensitivity_info_t info{ratio, 100, 100, 5};
  ASSERT_EQ(RM_TOUCH_SensitivityRatioGet(&t.ctrl, &info), FSP_SUCCESS);
  EXPECT_EQ(ratio[0], 40);  // (20400 - 20000) x 100 / 1000
  EXPECT_EQ(ratio[1], 25);  // (10500 - 10000) x 100 / 2000
  // 9000 lies below the reference of 10000. An unsigned difference would wrap to a huge ratio, so
  // the expected result is 0.
  g_unit.counts = {9000, 20400};
  ASSERT_EQ(RM_TOUCH_SensitivityRatioGet(&t.ctrl, &info), FSP_SUCCESS);
  EXPECT_EQ(ratio[1], 0);  // under the reference
  EXPECT_EQ(t.ctrl.binfo.status, 0u);
  EXPECT_EQ(g_touch_button_on_count[0], 0);
  g_unit.data_result = FSP_ERR_CTSU_INCOMPLETE_TUNING;
  EXPECT_EQ(RM_TOUCH_SensitivityRatioGet(&t.ctrl, &info), FSP_ERR_CTSU_INCOMPLETE_TUNING);
}

TEST_F(TouchJudgement, ThresholdAdjustScalesFromTheConfiguredThreshold) {
  Instance t;
  ASSERT_EQ(t.open(), FSP_SUCCESS);
  uint16_t ratio[2] = {50, 200};
  touch_sensitivity_info_t info{ratio, 100, 80, 10};
  // Run twice on purpose. If the second call started from the adjusted threshold, it would give
  // 2602 x 80 / 100 = 2081, halved to 1040, instead of 2602 again. The hysteresis is 10 percent of
  // the new threshold, cut to a whole number: 260 from 2602.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(RM_TOUCH_ThresholdAdjust(&t.ctrl, &info), FSP_SUCCESS);
  EXPECT_EQ(g_touch_button_threshold[0], 2602);   // 6505 x 80 / 100 = 5204, x 50 / 100
  EXPECT_EQ(g_touch_button_hysteresis[0], 260);
  EXPECT_EQ(g_touch_button_threshold[1], 10450);  // 6532 x 80 / 100 = 5225, x 200 / 100
  EXPECT_EQ(g_touch_button_hysteresis[1], 1045);
}

TEST_F(TouchJudgement, TheSensitivityOperationsNeverDivideByZero) {
  Instance t;
  // A threshold and hysteresis both 0 pass Open, since the threshold is not below the hysteresis,
  // so the ratio call has to cope with a divisor of 0.
  t.buttons[0].threshold = 0;
  t.buttons[0].hysteresis = 0;
  t.bind();
  ASSERT_EQ(t.open(), FSP_SUCCESS);
  ASSERT_EQ(t.scan({R, R}), FSP_SUCCESS);
  g_unit.counts = {R + 5, R};
  uint16_t ratio[2] = {};
  touch_sensitivity_info_t info{ratio, 100, 100, 5};
  ASSERT_EQ(RM_TOUCH_SensitivityRatioGet(&t.ctrl, &info), FSP_SUCCESS);
  EXPECT_EQ(ratio[0], 0xFFFF);  // any rise is beyond a threshold of 0
  EXPECT_EQ(ratio[1], 0);
  info.old_threshold_ratio = 0;
  EXPECT_EQ(RM_TOUCH_ThresholdAdjust(&t.ctrl, &info), FSP_ERR_INVALID_ARGUMENT);
  // The refused call leaves the configured threshold in place.
  EXPECT_EQ(g_touch_button_threshold[1], 6532);
}

}  // namespace
