// The D/A converter driver on the board's 12-bit converter.
#include "board/dac.hpp"

#include "kit/sim/driver.hpp"
#include "kit/sim/sim.hpp"
#include "r_dac.h"

namespace {

// Runs one converter channel per control block. Open leaves the channel's output and amplifier off
// and notes the amplifier choice, which Start acts on later; Write passes values to the channel,
// and Stop switches it off again. The block's `open` word gates every operation: Open refuses a
// block that already holds this mark, the others one that does not.
constexpr uint32_t kOpen = 0x00444143;  // "DAC"
constexpr unsigned kOpenCycles = 80;
constexpr unsigned kStartCycles = 40;
constexpr unsigned kWriteCycles = 12;
// The output amplifier needs this long after it is switched on before the output is taken through it.
constexpr vb::Duration kAmplifierStartup = vb::us(4);

fsp_err_t check(dac_ctrl_t* p_ctrl) { return kit::sim::check_open<dac_instance_ctrl_t>(p_ctrl, kOpen); }

}  // namespace

extern "C" {

fsp_err_t R_DAC_Open(dac_ctrl_t* const p_api_ctrl, dac_cfg_t const* const p_cfg) {
  auto* ctrl = static_cast<dac_instance_ctrl_t*>(p_api_ctrl);
  if (ctrl == nullptr || p_cfg == nullptr) return FSP_ERR_ASSERTION;
  if (ctrl->open == kOpen) return FSP_ERR_ALREADY_OPEN;
  if (p_cfg->channel >= vb::kDacChannels) return FSP_ERR_INVALID_CHANNEL;
  kit::sim::charge(kOpenCycles);
  // The extension is optional: without it the data is not left-aligned and the amplifier stays
  // unused.
  const auto* ext = static_cast<const dac_extended_cfg_t*>(p_cfg->p_extend);
  auto& dac = kit::sim::board().dac();
  // The channel stopped, the format set; synchronisation with the A/D converter has no effect here.
  dac.enable_output(p_cfg->channel, false);
  dac.set_amplifier(p_cfg->channel, false);
  // Takes no channel, unlike the calls above, so each Open sets the format for the converter as a
  // whole.
  dac.set_left_aligned(ext != nullptr && ext->data_format == DAC_DATA_FORMAT_FLUSH_LEFT);
  ctrl->channel = p_cfg->channel;
  ctrl->output_amplifier_enabled = ext != nullptr && ext->output_amplifier_enabled;
  ctrl->open = kOpen;
  return FSP_SUCCESS;
}

// Does not ask whether the output is on, so a first value can be written before Start.
fsp_err_t R_DAC_Write(dac_ctrl_t* const p_api_ctrl, uint16_t value) {
  if (const fsp_err_t e = check(p_api_ctrl); e != FSP_SUCCESS) return e;
  kit::sim::charge(kWriteCycles);
  kit::sim::board().dac().write(static_cast<dac_instance_ctrl_t*>(p_api_ctrl)->channel, value);
  return FSP_SUCCESS;
}

fsp_err_t R_DAC_Start(dac_ctrl_t* const p_api_ctrl) {
  if (const fsp_err_t e = check(p_api_ctrl); e != FSP_SUCCESS) return e;
  auto* ctrl = static_cast<dac_instance_ctrl_t*>(p_api_ctrl);
  auto& b = kit::sim::board();
  // A second Start ends here, before any cycles are charged or the amplifier wait is repeated.
  if (b.dac().output_enabled(ctrl->channel)) return FSP_ERR_IN_USE;
  kit::sim::charge(kStartCycles);
  if (ctrl->output_amplifier_enabled) {
    b.dac().set_amplifier(ctrl->channel, true);
    b.cpu.spend(kAmplifierStartup);
  }
  b.dac().enable_output(ctrl->channel, true);
  return FSP_SUCCESS;
}

// Also succeeds on a channel that was never started.
fsp_err_t R_DAC_Stop(dac_ctrl_t* const p_api_ctrl) {
  if (const fsp_err_t e = check(p_api_ctrl); e != FSP_SUCCESS) return e;
  auto* ctrl = static_cast<dac_instance_ctrl_t*>(p_api_ctrl);
  kit::sim::charge(kStartCycles);
  auto& dac = kit::sim::board().dac();
  dac.enable_output(ctrl->channel, false);
  dac.set_amplifier(ctrl->channel, false);
  return FSP_SUCCESS;
}

fsp_err_t R_DAC_Close(dac_ctrl_t* const p_api_ctrl) {
  if (const fsp_err_t e = check(p_api_ctrl); e != FSP_SUCCESS) return e;
  // Must come before `open` is cleared: Stop makes the same open check and would otherwise return
  // early, leaving the output on.
  R_DAC_Stop(p_api_ctrl);
  static_cast<dac_instance_ctrl_t*>(p_api_ctrl)->open = 0;
  return FSP_SUCCESS;
}

const dac_api_t g_dac_on_dac = {
    .open = R_DAC_Open,
    .write = R_DAC_Write,
    .start = R_DAC_Start,
    .stop = R_DAC_Stop,
    .close = R_DAC_Close,
};

}  // extern "C"
