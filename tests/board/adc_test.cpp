// ADC unit 0: quantising as the converter does, a scan of the masked channels in order with each result at
// its conversion's end, the scan-end event, the data registers on the bus with clear-after-read and
// alignment; the kit's ADC driver on it; and the analogue sources that put voltages on the input pins.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "board/adc.hpp"
#include "parts/analog_inputs.hpp"
#include "r_adc.h"
#include "stand_in.hpp"

namespace {

using vb::Adc;
using vb::Picos;
using vb::Width;

// Drives the converter from a voltage on a pin to a code in a data register, and checks both the
// values and the picosecond at which they appear. The model tests work on a bare board and see
// scan ends through an interrupt handler; the kit tests run R_ADC calls as the program on a
// simulated board and compare a log of what happened. Handlers and flows are plain functions or
// lambdas without captures, so they reach a test's data through globals or statics that must be
// set before the board runs. The last tests need no converter: they evaluate signal texts and
// watch the pin voltages they produce.
constexpr vb::PinId P000 = 0x0000, P001 = 0x0001, P002 = 0x0002;

TEST(AdcQuantise, AnIdealTwelveBitConverterOnVrefh) {
  // One step of a 12-bit code, about 0.81 mV. Writing inputs as multiples of it puts them a known
  // distance from a rounding boundary: 0.49 of a step gives 0 and 0.51 gives 1.
  const double lsb = 3.3 / 4096;
  struct Case {
    double volts;
    unsigned bits;
    std::uint16_t code;
  };
  // Full scale is 2^bits, clamped to the largest code: 3.3 V at 12 bits works out at 4096 and is
  // held to 4095, while 1.65 V at 8 bits is exactly 128. Voltages outside the range clamp to the
  // nearer end, and NaN must give 0.
  const Case cases[] = {
      {0.0, 12, 0},
      {3.3, 12, 4095},  // VREFH itself saturates
      {1.65, 12, 2048},
      {291 * lsb, 12, 291},
      {0.49 * lsb, 12, 0},  // the code steps up half an LSB above each multiple
      {0.51 * lsb, 12, 1},
      {4094.6 * lsb, 12, 4095},
      {3.6, 12, 4095},
      {-0.2, 12, 0},
      {std::nan(""), 12, 0},
      {3.3, 10, 1023},
      {1.65, 8, 128},
  };
  for (const auto& c : cases) EXPECT_EQ(Adc::quantise(c.volts, c.bits), c.code) << c.volts << " V, " << c.bits << " bits";
}

// ---- the model on a bare board: an idle CPU at the programs' clocks (ADCLK 50 MHz) ----

vb::Board* g_board = nullptr;
std::vector<Picos>* g_ends = nullptr;
// Runs as the scan-end handler, so the time it stores includes the interrupt entry, not just the
// scan.
void note_end() { g_ends->push_back(g_board->now()); }

class AdcModel : public ::testing::Test {
 protected:
  // The globals are pointed at this test's objects first, because the handler dereferences them. A
  // fresh fixture is built for each test, so they have to be set again each time.
  void SetUp() override {
    g_board = &board;
    g_ends = &ends;
    board.power_on([] {});
    stand_in::set_board_clocks(board);
    stand_in::route(board, 0, vb::event::kAdc0ScanEnd, note_end);
    board.irqs.enable(0, 1);
  }
  void TearDown() override { board.cpu.power_off(); }

  // Returns the driver so that a test can change the voltage while a scan is running.
  vb::PinDriver& source(vb::PinId pin, double volts) {
    auto& d = board.ports.attach(pin, "source");
    d.set_voltage(volts);
    return d;
  }
  // Goes through the bus like a program's read, so it triggers clear-after-read; adc.peek() looks
  // at the result without that effect.
  std::uint32_t data(int channel) { return board.bus.read(vb::adc0_data_register(channel), Width::Half); }
  // Entering a handler takes 12 cycles of the 100 MHz core clock.
  static Picos entered(Picos t) { return t + vb::ns(120); }

  vb::Board board;
  // Bound from board, so it must stay declared after it: members are initialised in declaration
  // order.
  Adc& adc = board.adc();
  std::vector<Picos> ends;
};

TEST_F(AdcModel, AScanConvertsItsChannelsInOrderEachAtTheEndOfItsConversion) {
  source(P000, 3.3);
  auto& ch1 = source(P001, 1.0);
  source(P002, 1.65);
  adc.set_scan_mask(0b111);
  // At ADCLK 50 MHz: 4 states to start, then 13 of sampling and 39 of conversion a channel (1.04 us).
  EXPECT_EQ(adc.channel_time(), vb::ns(1040));
  // 80 ns to start plus three channels of 1040 ns.
  EXPECT_EQ(adc.scan_time(), vb::ns(3200));

  const Picos t0 = board.now();
  adc.start_scan();
  EXPECT_TRUE(adc.scanning());
  EXPECT_EQ(board.bus.read(vb::kAdc0Base, Width::Half) & 0x8000u, 0x8000u) << "ADST reads 1 during the scan";
  // The start's 80 ns plus one channel's 1040 ns. The run stops one picosecond short of this, then
  // exactly on it, to pin down the moment the result lands.
  const Picos first = t0 + vb::ns(1120);
  board.run_until(first - 1);
  EXPECT_EQ(data(0), 0u);
  board.run_until(first);
  EXPECT_EQ(data(0), 4095u) << "channel 0 has landed";
  EXPECT_EQ(data(1), 0u);
  // Channel 1 converts until t0 + 2160 ns, so the change at 1120 ns falls inside its conversion.
  // Its old 1.0 V would have given 1241; 2.0 V gives 2.0 / 3.3 x 4096 = 2482.
  ch1.set_voltage(2.0);  // before channel 1's conversion ends: that is what it takes
  board.run_for(vb::us(10));
  EXPECT_EQ(data(1), 2482u) << "2.0 V of 3.3";
  EXPECT_EQ(data(2), 2048u);
  EXPECT_FALSE(adc.scanning());
  EXPECT_EQ(ends, (std::vector<Picos>{t0 + vb::ns(3320)})) << "the scan's end, and 120 ns to enter";
}

TEST_F(AdcModel, DataRegistersReadAsSetUpRightOrLeftAlignedAndClearedAfterReadIfAsked) {
  source(P000, 1.65);
  struct Case {
    vb::AdcSettings settings;
    std::uint32_t first, second;  // two reads of channel 0's register
  };
  // 1.65 V is half of full scale: 2048 at 12 bits, 512 at 10. Left alignment moves the 12 bits to
  // the top of the 16-bit register, hence the shift by 4.
  const Case cases[] = {
      {{}, 2048, 2048},
      {{.left_aligned = true}, 2048u << 4, 2048u << 4},
      {{.clear_after_read = true}, 2048, 0},
      {{.bits = 10}, 512, 512},
  };
  for (const auto& c : cases) {
    adc.configure(c.settings);
    adc.set_scan_mask(1);
    adc.start_scan();
    board.run_for(vb::us(5));
    // The order of these two reads matters: with clear-after-read the first one returns the result
    // and empties the register for the second.
    EXPECT_EQ(data(0), c.first);
    EXPECT_EQ(data(0), c.second);
  }
  // The registers through the bus too: ADCER's clear-after-read bit, ADANSA0's mask, ADCSR's start.
  board.bus.write(vb::kAdc0Base + 0x0E, 1u << 5, Width::Half);
  board.bus.write(vb::kAdc0Base + 0x04, 1, Width::Half);
  board.bus.write(vb::kAdc0Base, 0x8000, Width::Half);
  board.run_for(vb::us(5));
  // The last table case left the converter at 10 bits, which would give 512. Getting 2048 shows
  // that the write to ADCER replaced the resolution as well as setting the clear bit. The peek
  // leaves the value in place for the bus read that follows, and that read clears it.
  EXPECT_EQ(adc.peek(0), 2048u);
  EXPECT_EQ(data(0), 2048u);
  EXPECT_EQ(adc.peek(0), 0u);
  // Data registers are two bytes apart from 0x4017'0020, so channel 2 is at 0x20 + 2 x 2 = 0x24.
  EXPECT_EQ(board.bus.register_name(0x4017'0024), "ADC0.ADDR2");
}

TEST_F(AdcModel, AContinuousScanStartsOverUntilStopped) {
  source(P000, 1.0);
  adc.configure({.scan = vb::AdcScan::Continuous});
  adc.set_scan_mask(1);
  const Picos t0 = board.now();
  adc.start_scan();
  board.run_for(vb::us(5));
  // Scans end at 1.12, 2.16, 3.20 and 4.24 us; the fifth would end at 5.28 us, so the stop cuts it
  // off. Running on for another 5 us would expose a late event.
  adc.stop_scan();
  board.run_for(vb::us(5));
  // The first scan ends 80 ns + 1.04 us after the start, each further one a channel's 1.04 us later.
  ASSERT_GE(ends.size(), 3u);
  for (std::size_t k = 0; k < ends.size(); ++k) {
    EXPECT_EQ(ends[k], entered(t0 + vb::ns(1120) + k * vb::ns(1040))) << "scan " << k;
  }
  EXPECT_LT(ends.back(), t0 + vb::us(5));
}

// ---- the kit's driver ----

std::vector<std::string>* g_log = nullptr;
void record(const std::string& s) { g_log->push_back(s); }

adc_instance_ctrl_t g_ctrl;
adc_extended_cfg_t g_ext;
adc_cfg_t g_cfg;
adc_channel_cfg_t g_channels;

void note_callback(adc_callback_args_t* a) {
  record("callback event " + std::to_string(a->event) + " unit " + std::to_string(a->unit));
}

class AdcKit : public ::testing::Test {
 protected:
  // The control block is global and the scan test leaves it open, so it is zeroed here; otherwise
  // the next test's first calls would not find a closed driver.
  void SetUp() override {
    g_log = &log;
    g_ctrl = {};
    g_ext = {.add_average_count = ADC_ADD_OFF,
             .clearing = ADC_CLEAR_AFTER_READ_ON,
             .trigger_group_b = ADC_TRIGGER_SYNC_ELC,
             .double_trigger_mode = ADC_DOUBLE_TRIGGER_DISABLED,
             .adc_vref_control = ADC_VREF_CONTROL_VREFH,
             .enable_adbuf = 0,
             .window_a_irq = FSP_INVALID_VECTOR,
             .window_b_irq = FSP_INVALID_VECTOR,
             .window_a_ipl = 255,
             .window_b_ipl = 255};
    // scan_end_irq must name the slot that power_on() routes to adc_scan_end_isr, here 0, or the
    // callback would not run.
    g_cfg = {.unit = 0,
             .mode = ADC_MODE_SINGLE_SCAN,
             .resolution = ADC_RESOLUTION_12_BIT,
             .alignment = ADC_ALIGNMENT_RIGHT,
             .trigger = ADC_TRIGGER_SOFTWARE,
             .scan_end_irq = 0,
             .scan_end_b_irq = FSP_INVALID_VECTOR,
             .scan_end_ipl = 2,
             .scan_end_b_ipl = 255,
             .p_callback = note_callback,
             .p_context = nullptr,
             .p_extend = &g_ext};
    // Channel 1 is left out on purpose of the mask, so the scanned channels are not adjacent; this
    // shows in the length InfoGet reports.
    g_channels = {.scan_mask = ADC_MASK_CHANNEL_0 | ADC_MASK_CHANNEL_2,
                  .scan_mask_group_b = 0,
                  .add_mask = 0,
                  .priority_group_a = ADC_GROUP_A_PRIORITY_OFF,
                  .sample_hold_mask = 0,
                  .sample_hold_states = 24};
  }
  // The second function wires the board: the driver's own interrupt routine on slot 0, and
  // voltages that convert to 4095 on channel 0 and 2048 on channel 2.
  void power_on(std::function<void()> flow) {
    kit.power_on(std::move(flow), [](vb::Board& b) {
      stand_in::route(b, 0, vb::event::kAdc0ScanEnd, adc_scan_end_isr);
      b.ports.attach(P000, "source").set_voltage(3.3);
      b.ports.attach(P002, "source").set_voltage(1.65);
    });
  }
  stand_in::KitBoard kit;
  std::vector<std::string> log;
};

TEST_F(AdcKit, AScanEndsInTheCallbackAndReadsGiveEachChannelOnce) {
  power_on([] {
    adc_status_t status{};
    if (R_ADC_Open(&g_ctrl, &g_cfg) != FSP_SUCCESS) record("open failed");
    if (R_ADC_ScanCfg(&g_ctrl, &g_channels) != FSP_SUCCESS) record("scan configuration failed");
    R_ADC_ScanStart(&g_ctrl);
    R_ADC_StatusGet(&g_ctrl, &status);
    record(status.state == ADC_STATE_SCAN_IN_PROGRESS ? "scanning" : "idle");
    // Two channels take 80 + 2 x 1040 = 2160 ns, so the scan-end interrupt arrives during this
    // spend and its callback is logged between "scanning" and "idle".
    kit::sim::board().cpu.spend(vb::us(10));
    R_ADC_StatusGet(&g_ctrl, &status);
    record(status.state == ADC_STATE_SCAN_IN_PROGRESS ? "scanning" : "idle");
    for (adc_channel_t ch : {ADC_CHANNEL_0, ADC_CHANNEL_2, ADC_CHANNEL_0}) {
      // No 12-bit result can be 0xFFFF, so a read that stored nothing would show in the log.
      uint16_t v = 0xFFFF;
      R_ADC_Read(&g_ctrl, ch, &v);
      record("channel " + std::to_string(ch) + " " + std::to_string(v));
    }
    adc_info_t info{};
    R_ADC_InfoGet(&g_ctrl, &info);
    // The length spans the lowest to the highest scanned channel, gap included: channels 0 to 2
    // make 3.
    record("registers from " + std::to_string(reinterpret_cast<std::uintptr_t>(info.p_address)) + ", " +
           std::to_string(info.length));
  });
  kit.run_for(vb::ms(1));
  EXPECT_EQ(log, (std::vector<std::string>{"scanning", "callback event 0 unit 0", "idle", "channel 0 4095",
                                           "channel 2 2048", "channel 0 0",
                                           "registers from " + std::to_string(0x4017'0020) + ", 3"}));
}

TEST_F(AdcKit, OperationsCheckTheirArgumentsAndState) {
  // Static so that the captureless flow can reach it, and cleared because it outlives a single run
  // of the test.
  static std::vector<std::pair<std::string, fsp_err_t>> results;
  results.clear();
  power_on([] {
    auto note = [](const char* what, fsp_err_t e) { results.emplace_back(what, e); };
    uint16_t v = 0;
    note("start before open", R_ADC_ScanStart(&g_ctrl));
    static adc_cfg_t unit1 = g_cfg;
    unit1.unit = 1;
    note("unit 1", R_ADC_Open(&g_ctrl, &unit1));
    static adc_cfg_t group = g_cfg;
    group.mode = ADC_MODE_GROUP_SCAN;
    note("group scan", R_ADC_Open(&g_ctrl, &group));
    // Succeeds only if the two refused opens before it left the control block closed.
    note("open", R_ADC_Open(&g_ctrl, &g_cfg));
    note("open again", R_ADC_Open(&g_ctrl, &g_cfg));
    note("start before a scan configuration", R_ADC_ScanStart(&g_ctrl));
    static adc_channel_cfg_t none = g_channels;
    none.scan_mask = 0;
    note("no channels", R_ADC_ScanCfg(&g_ctrl, &none));
    static adc_channel_cfg_t adding = g_channels;
    adding.add_mask = 1;
    note("addition", R_ADC_ScanCfg(&g_ctrl, &adding));
    note("scan configuration", R_ADC_ScanCfg(&g_ctrl, &g_channels));
    note("start", R_ADC_ScanStart(&g_ctrl));
    // Depends on the scan just started still running, so nothing that takes 2.16 us may come
    // between the two starts.
    note("start while scanning", R_ADC_ScanStart(&g_ctrl));
    note("read without a place", R_ADC_Read(&g_ctrl, ADC_CHANNEL_0, nullptr));
    note("read channel 28", R_ADC_Read(&g_ctrl, ADC_CHANNEL_28, &v));
    note("calibrate", R_ADC_Calibrate(&g_ctrl, nullptr));
    note("close", R_ADC_Close(&g_ctrl));
    note("read after close", R_ADC_Read(&g_ctrl, ADC_CHANNEL_0, &v));
  });
  kit.run_for(vb::ms(1));
  const std::vector<std::pair<std::string, fsp_err_t>> expected = {
      {"start before open", FSP_ERR_NOT_OPEN},
      {"unit 1", FSP_ERR_INVALID_CHANNEL},
      {"group scan", FSP_ERR_UNSUPPORTED},
      {"open", FSP_SUCCESS},
      {"open again", FSP_ERR_ALREADY_OPEN},
      {"start before a scan configuration", FSP_ERR_NOT_INITIALIZED},
      {"no channels", FSP_ERR_INVALID_ARGUMENT},
      {"addition", FSP_ERR_UNSUPPORTED},
      {"scan configuration", FSP_SUCCESS},
      {"start", FSP_SUCCESS},
      {"start while scanning", FSP_ERR_IN_USE},
      {"read without a place", FSP_ERR_ASSERTION},
      {"read channel 28", FSP_ERR_INVALID_ARGUMENT},
      {"calibrate", FSP_ERR_UNSUPPORTED},
      {"close", FSP_SUCCESS},
      {"read after close", FSP_ERR_NOT_OPEN},
  };
  EXPECT_EQ(results, expected);
}

// ---- analogue sources on the input pins ----

TEST(AnalogSignal, TextsTakeAConstantAWaveformOrASequence) {
  struct Case {
    const char* text;
    std::vector<std::pair<Picos, double>> volts_at;  // since the signal started
  };
  // Waveforms read as centre, amplitude, frequency. The 10 Hz sine peaks a quarter period in, at
  // 25 ms: 1.65 + 1.5 = 3.15 V. The saw rises from 0 V towards 4 V, so 3.996 V at 999 ms is held
  // to 3.6. A sequence gives 0 V before its first timed value and keeps its last one.
  const Case cases[] = {
      {"1.65", {{0, 1.65}, {vb::seconds(10), 1.65}}},
      {"500mV", {{0, 0.5}}},
      {"3.3V", {{0, 3.3}}},
      {"sine:1.65,1.5,10Hz", {{0, 1.65}, {vb::ms(25), 3.15}, {vb::ms(75), 0.15}, {vb::ms(100), 1.65}}},
      {"square:1,1,1kHz", {{0, 2.0}, {vb::us(600), 0.0}}},
      {"triangle:1.65,1,1Hz", {{vb::ms(250), 2.65}, {vb::ms(750), 0.65}}},
      {"saw:2,2,1Hz", {{0, 0.0}, {vb::ms(500), 2.0}, {vb::ms(999), 3.6}}},  // clipped at the pin's range
      {"1,3.3@1s,1.65@2.5s", {{0, 1.0}, {vb::ms(999), 1.0}, {vb::seconds(1), 3.3}, {vb::seconds(3), 1.65}}},
      {"2@1s", {{0, 0.0}, {vb::seconds(1), 2.0}}},
  };
  for (const auto& c : cases) {
    const auto s = vb::AnalogSignal::parse(c.text);
    for (const auto& [t, v] : c.volts_at) {
      EXPECT_NEAR(s.at(vb::Duration::picos(t)), v, 1e-9) << c.text << " at " << vb::format_duration(t);
    }
  }
  // A constant outside the pin's range is refused, although a waveform's peaks are clipped. Also
  // refused are a later value without a time, times that run backwards, and frequencies of zero or
  // 1 MHz.
  for (const char* bad : {"", "abc", "4V", "-1", "1.65V5", "sine:1.65,1.5", "sine:1,1,0Hz", "sine:1,1,1MHz",
                          "1,2", "1@2s,2@1s", "1@x", "nan"}) {
    EXPECT_THROW(vb::AnalogSignal::parse(bad), vb::BadValue) << '"' << bad << '"';
  }
}

TEST(AnalogInputs, ChannelsPutTheirSignalsOnTheirPinsFromWhenTheyAreSetAndAgainAtPowerOn) {
  vb::Board board;
  board.power_on([] {});
  // The third channel has no pin, so setting it must throw and the status leaves it out.
  vb::AnalogInputs part(board, "adc", {P000, P001, std::nullopt});
  part.set("ch0", "1.65");
  board.run_for(vb::ms(1));
  part.set("ch1", "0,2@10ms");
  EXPECT_DOUBLE_EQ(board.ports.voltage(P000), 1.65);
  EXPECT_DOUBLE_EQ(board.ports.voltage(P001), 0.0);
  // Sequence times count from the set() call, not from power-on: ch1 was set at 1 ms, so its 10 ms
  // step falls at 11 ms.
  const Picos set_at = board.now();
  board.run_until(set_at + vb::ms(10) - 1);
  EXPECT_DOUBLE_EQ(board.ports.voltage(P001), 0.0);
  board.run_until(set_at + vb::ms(10));
  EXPECT_DOUBLE_EQ(board.ports.voltage(P001), 2.0) << "10 ms after it was set";
  EXPECT_EQ(part.status(), "P000 1.6500 V, P001 2.0000 V");
  EXPECT_THROW(part.set("ch2", "1"), vb::PartError) << "channel 2 is not wired";

  // A waveform goes on the pin in steps: 64 to a period.
  part.set("ch0", "sine:1.65,1,100Hz");
  const Picos t0 = board.now();
  board.run_until(t0 + vb::ms(10) / 4);
  EXPECT_NEAR(board.ports.voltage(P000), 2.65, 1e-6);
  // A step of this 10 ms period lasts 156.25 us. The peak is step 16, at 2.5 ms, so 156 us later
  // the pin is still 0.25 us short of the next step.
  board.run_until(t0 + vb::ms(10) / 4 + vb::us(156));
  EXPECT_NEAR(board.ports.voltage(P000), 2.65, 1e-6) << "held until the next step";

  part.reset();  // as the board's power-on does
  EXPECT_DOUBLE_EQ(board.ports.voltage(P001), 0.0) << "the sequence starts over";
  // There is no fixture here to power the board off, so the test does it itself.
  board.cpu.power_off();
}

}  // namespace
