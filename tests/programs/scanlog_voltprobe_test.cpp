// scanlog and voltprobe on the board: the voltages scanlog prints once a second from the buffer the DTC
// fills at each scan end (the first pass's channel 0 from the scan before, the single-precision quotient),
// its callback re-arming only on scan-complete; voltprobe's reading and voltage, refreshed every 20 ms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/adc.hpp"
#include "cli/session.hpp"
#include "cli_runner.hpp"
#include "r_adc_api.h"
#include "r_dtc.h"
#include "r_transfer_api.h"

namespace {

using vb::Picos;

// The voltage that the converter turns into `code`.
std::string volts_of(unsigned code) { return std::to_string(code * 3.3 / 4096); }

std::string line(int channel, const char* value) {
  return "adc[" + std::to_string(channel) + "]_v=" + value + "\n";
}

TEST(Scanlog, FirstPassShowsChannelZeroFromBeforeTheScanAndTheOthersFromIt) {
  vboard::Session s("scanlog");
  s.set("adc.ch0", "3.3");
  s.set("adc.ch1", "0");
  s.set("adc.ch2", "1.65");
  s.start();
  s.run_for(vb::ms(2100));
  const std::string pass1 = line(0, "0.000000") + line(1, "0.000000") + line(2, "1.650403");
  const std::string pass = line(0, "3.300000") + line(1, "0.000000") + line(2, "1.650403");
  EXPECT_EQ(s.console()->received(), pass1 + pass + pass);
  EXPECT_EQ(s.board().breakpoints.size(), 0u);
  EXPECT_EQ(s.numeric("err"), 0);
}

TEST(Scanlog, ReadingsPrintAsTheSinglePrecisionQuotientTimesThreePointThree) {
  struct Case {
    unsigned code;
    const char* printed;
  };
  // 291: the quotient in double precision would print 0.234505.
  const Case cases[] = {{4095, "3.300000"}, {0, "0.000000"}, {291, "0.234506"}, {2048, "1.650403"}};
  for (const auto& c : cases) {
    vboard::Session s("scanlog");
    s.set("adc.ch1", volts_of(c.code));
    s.start();
    s.run_for(vb::ms(1010));  // two passes
    const std::string& out = s.console()->received();
    EXPECT_NE(out.find(line(1, c.printed) + line(2, "0.000000") + line(0, "0.000000")), std::string::npos)
        << c.code << ":\n" << out;
    const auto* buffer = s.image().find<std::uint16_t>("adc_result_buffer");
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer[1], c.code);
  }
}

TEST(Scanlog, TheDtcCopiesEveryScanAndOnlyScanCompleteReArmsIt) {
  vboard::Session s("scanlog");
  s.set("adc.ch0", "0,1@800ms");
  s.start();
  s.run_for(vb::ms(500));
  auto& board = s.board();
  auto* info = s.image().find<transfer_info_t>("g_transfer0_info");
  auto* buffer = s.image().find<std::uint16_t>("adc_result_buffer");
  const auto callback_symbol = s.image().symbol("adc_callback");
  ASSERT_TRUE(info && buffer && callback_symbol);
  const auto callback = reinterpret_cast<void (*)(adc_callback_args_t*)>(callback_symbol->address);
  // Re-armed after the first scan: back at the start, one block to go.
  EXPECT_TRUE(board.irqs.slot(0).transfer);
  EXPECT_EQ(info->p_src, reinterpret_cast<const void*>(vb::adc0_data_register(0)));
  EXPECT_EQ(info->p_dest, buffer);
  EXPECT_EQ(info->num_blocks, 1);
  EXPECT_EQ(info->length, 0x0303) << "three halfwords a block";

  // Disarmed, as the controller leaves it after a copy: the callback hears events other than
  // scan-complete and leaves it so.
  board.irqs.set_transfer(0, false);
  for (adc_event_t e : {ADC_EVENT_SCAN_COMPLETE_GROUP_B, ADC_EVENT_CALIBRATION_COMPLETE, ADC_EVENT_CONVERSION_COMPLETE,
                        ADC_EVENT_WINDOW_COMPARE_A, ADC_EVENT_WINDOW_COMPARE_B}) {
    adc_callback_args_t args{.unit = 0, .event = e, .p_context = nullptr, .channel = ADC_CHANNEL_0};
    callback(&args);
    EXPECT_FALSE(board.irqs.slot(0).transfer) << "event " << e;
  }
  // Disarmed, the scan at 1 s (channel 0 at 1 V by then) is not copied; its interrupt goes straight to the
  // callback, whose scan-complete re-arms the copy, so the scan at 2 s is copied again.
  s.run_for(vb::ms(600));
  EXPECT_EQ(buffer[0], 0);
  EXPECT_TRUE(board.irqs.slot(0).transfer);
  s.run_for(vb::ms(1000));
  EXPECT_EQ(buffer[0], vb::Adc::quantise(1.0));
  EXPECT_EQ(board.breakpoints.size(), 0u) << "every re-arm succeeded";
}

// A re-arm that fails breaks with immediate 1 and the callback returns; the program goes on printing.
TEST(Scanlog, AFailedReArmBreaksWithImmediateOneAndTheLoopGoesOn) {
  vboard::Session s("scanlog");
  s.set("adc.ch2", "1.65");
  s.start();
  s.run_for(vb::ms(500));
  auto* ctrl = s.image().find<dtc_instance_ctrl_t>("g_transfer0_ctrl");
  ASSERT_NE(ctrl, nullptr);
  ctrl->open = 0;  // the transfer unit no longer open: the next re-arm is refused
  s.run_for(vb::ms(1000));
  ASSERT_EQ(s.board().breakpoints.size(), 1u);
  EXPECT_EQ(s.board().breakpoints[0].immediate, 1u);
  EXPECT_NE(s.board().breakpoints[0].where.find("adc_callback"), std::string::npos) << s.board().breakpoints[0].where;
  EXPECT_TRUE(s.board().assertions.empty());
  const std::string& out = s.console()->received();
  EXPECT_EQ(out.substr(out.size() - 3 * 18), line(0, "0.000000") + line(1, "0.000000") + line(2, "1.650403"))
      << "the second pass printed, copied by the last re-arm that worked";
}

TEST(Voltprobe, ReadingAndVoltageAsTheConverterGivesThem) {
  struct Case {
    const char* volts;
    double reading;
    double a0;
  };
  const Case cases[] = {{"3.3", 4095, 3.3}, {"0", 0, 0.0}, {"1.65", 2048, 2048 / 4095.0 * 3.3}};
  for (const auto& c : cases) {
    vboard::Session s("voltprobe");
    s.set("adc.ch0", c.volts);
    s.start();
    s.run_for(vb::ms(50));
    EXPECT_EQ(s.numeric("adc_data1"), c.reading) << c.volts;
    EXPECT_EQ(s.numeric("a0"), c.a0) << c.volts;
  }
  EXPECT_NEAR(2048 / 4095.0 * 3.3, 1.6504029, 1e-7);
}

TEST(Voltprobe, TheValueIsRefreshedEvery20MsWithNoChangeOfTheSignal) {
  vboard::Session s("voltprobe");
  s.set("adc.ch0", "1.65");
  std::vector<Picos> scan_ends;
  auto& board = s.board();
  const auto subscription =
      board.events.subscribe(vb::event::kAdc0ScanEnd, [&] { scan_ends.push_back(board.now()); });
  s.start();
  s.run_for(vb::ms(30));
  auto* reading = s.image().find<std::uint16_t>("adc_data1");
  ASSERT_NE(reading, nullptr);
  EXPECT_EQ(*reading, 2048);
  *reading = 0;  // a new pass writes it again: the register, cleared when read, is converted anew
  s.run_for(vb::ms(71));
  EXPECT_EQ(*reading, 2048);
  ASSERT_GE(scan_ends.size(), 5u);
  for (std::size_t k = 1; k < scan_ends.size(); ++k) {
    const Picos gap = scan_ends[k] - scan_ends[k - 1];
    EXPECT_GT(gap, vb::ms(20)) << k;
    EXPECT_LT(gap, vb::ms(20) + vb::us(10)) << k << ": 20 ms plus a scan and the loop's own few steps";
  }
  board.events.unsubscribe(subscription);
}

TEST(Voltprobe, WatchPrintsItsGlobalsAndTheSourceItsVoltage) {
  const auto r = cli_runner::cli("run voltprobe --for 100ms --set adc.ch0=1.65 --watch a0,adc_data1");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[vboard] a0=1.65040293\n[vboard] adc_data1=2048\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("adc P000 1.6500 V"), std::string::npos) << r.err;
}

}  // namespace
