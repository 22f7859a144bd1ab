// The A/D converter driver on the board's ADC unit 0: single and continuous scans of group A, started by
// software, with the scan-end interrupt and the callback.
#include "board/adc.hpp"

#include <bit>

#include "kit/sim/driver.hpp"
#include "kit/sim/sim.hpp"
#include "r_adc.h"

namespace {

// R_ADC_Open writes this marker into the control block as its last step and R_ADC_Close zeroes it.
// The slot table and check() are given the same value.
constexpr uint32_t kOpen = 0x00414443;  // "ADC"
// Each call charges its cycles only after its own checks have passed, so a refused call adds none
// of these costs.
constexpr unsigned kOpenCycles = 220;
constexpr unsigned kScanCfgCycles = 60;
constexpr unsigned kControlCycles = 25;
constexpr unsigned kReadCycles = 12;
constexpr unsigned kIsrEntryCycles = 40;
constexpr unsigned kIsrExitCycles = 15;

// The instance behind each scan-end slot.
kit::sim::SlotContexts<adc_instance_ctrl_t> g_slots{kOpen};

vb::Adc& adc() { return kit::sim::board().adc(); }

// Calls with a pointer argument of their own pass it as p_arg. The others leave the default, so
// one helper serves both kinds.
fsp_err_t check(adc_ctrl_t* p_ctrl, const void* p_arg = kit::sim::kPresent) {
  return kit::sim::check_open<adc_instance_ctrl_t>(p_ctrl, kOpen, p_arg);
}

// The cast verifies nothing, so callers run check() first.
adc_instance_ctrl_t& ctrl_of(adc_ctrl_t* p_ctrl) { return *static_cast<adc_instance_ctrl_t*>(p_ctrl); }

// The channels this converter has: those the board brings out on a pin.
uint32_t channels_present() {
  // Bit n stands for channel n: pins on channels 0, 1 and 4 give 0x13.
  uint32_t mask = 0;
  for (int ch = 0; ch < vb::kAdcChannels; ++ch) {
    if (vb::adc0_channel_pin(ch)) mask |= 1u << ch;
  }
  return mask;
}

// R_ADC_Open refuses values above ADC_RESOLUTION_8_BIT before it calls this; whatever else is not
// named here counts as 12 bits.
unsigned bits_of(adc_resolution_t r) {
  switch (r) {
    case ADC_RESOLUTION_10_BIT: return 10;
    case ADC_RESOLUTION_8_BIT: return 8;
    default: return 12;
  }
}

void enable_slot(IRQn_Type slot, uint8_t ipl, adc_instance_ctrl_t& ctrl) {
  // A slot number outside the table is skipped without an error, so the open still succeeds but
  // binds and enables no scan-end interrupt.
  if (slot < 0 || slot >= vb::kIrqSlots) return;
  // This instance now serves its slot, whichever served it before.
  g_slots.bind(slot, &ctrl);
  // Enabled only after the binding, so the first interrupt already finds its control block.
  kit::sim::board().irqs.enable(slot, ipl);
}

}  // namespace

extern "C" {

// C++ wants designated initialisers in the order of adc_api_t's members, so a reordering there
// must be followed here.
const adc_api_t g_adc_on_adc = {
    .open = R_ADC_Open,
    .scanCfg = R_ADC_ScanCfg,
    .scanStart = R_ADC_ScanStart,
    .scanStop = R_ADC_ScanStop,
    .scanStatusGet = R_ADC_StatusGet,
    .read = R_ADC_Read,
    .read32 = R_ADC_Read32,
    .calibrate = R_ADC_Calibrate,
    .offsetSet = R_ADC_OffsetSet,
    .callbackSet = R_ADC_CallbackSet,
    .close = R_ADC_Close,
    .infoGet = R_ADC_InfoGet,
};

// Every check comes before the first write, so a refused open leaves the control block and the
// converter as they were. The configuration is kept by pointer and R_ADC_Close reads it again, so
// it must outlive the open instance.
fsp_err_t R_ADC_Open(adc_ctrl_t* const p_ctrl, adc_cfg_t const* const p_cfg) {
  auto* ctrl = static_cast<adc_instance_ctrl_t*>(p_ctrl);
  if (ctrl == nullptr || p_cfg == nullptr || p_cfg->p_extend == nullptr) return FSP_ERR_ASSERTION;
  // The marker is read before anything here has set it, so a control block must be zeroed before
  // its first open.
  if (ctrl->open == kOpen) return FSP_ERR_ALREADY_OPEN;
  if (p_cfg->unit != 0) return FSP_ERR_INVALID_CHANNEL;
  const auto& ext = *static_cast<const adc_extended_cfg_t*>(p_cfg->p_extend);
  // Group A scans started by software, results as converted: what this converter model does.
  if (p_cfg->mode != ADC_MODE_SINGLE_SCAN && p_cfg->mode != ADC_MODE_CONTINUOUS_SCAN) return FSP_ERR_UNSUPPORTED;
  if (p_cfg->trigger != ADC_TRIGGER_SOFTWARE) return FSP_ERR_UNSUPPORTED;
  if (p_cfg->resolution > ADC_RESOLUTION_8_BIT || p_cfg->alignment > ADC_ALIGNMENT_LEFT) {
    return FSP_ERR_INVALID_ARGUMENT;
  }
  if (ext.add_average_count != ADC_ADD_OFF || ext.double_trigger_mode != ADC_DOUBLE_TRIGGER_DISABLED ||
      ext.adc_vref_control != ADC_VREF_CONTROL_VREFH) {
    return FSP_ERR_UNSUPPORTED;
  }
  if (ext.clearing > ADC_CLEAR_AFTER_READ_ON) return FSP_ERR_INVALID_ARGUMENT;
  kit::sim::charge(kOpenCycles);

  ctrl->p_cfg = p_cfg;
  // An empty mask and a cleared flag make R_ADC_ScanStart return FSP_ERR_NOT_INITIALIZED until
  // R_ADC_ScanCfg has succeeded.
  ctrl->scan_mask = 0;
  ctrl->scan_configured = 0;
  ctrl->p_callback = p_cfg->p_callback;
  ctrl->p_context = p_cfg->p_context;
  ctrl->p_callback_memory = nullptr;

  vb::Adc& a = adc();
  // Ends any scan still running before the settings under it change.
  a.stop_scan();
  a.configure({.scan = p_cfg->mode == ADC_MODE_CONTINUOUS_SCAN ? vb::AdcScan::Continuous : vb::AdcScan::Single,
               .bits = bits_of(p_cfg->resolution),
               .left_aligned = p_cfg->alignment == ADC_ALIGNMENT_LEFT,
               .clear_after_read = ext.clearing == ADC_CLEAR_AFTER_READ_ON});
  // Keeps the converter in step with ctrl->scan_mask, so channels chosen under an earlier open do
  // not carry over.
  a.set_scan_mask(0);
  enable_slot(p_cfg->scan_end_irq, p_cfg->scan_end_ipl, *ctrl);
  // Set last, once the converter and the interrupt slot are ready.
  ctrl->open = kOpen;
  return FSP_SUCCESS;
}

fsp_err_t R_ADC_ScanCfg(adc_ctrl_t* const p_ctrl, void const* const p_channel_cfg) {
  if (const fsp_err_t e = check(p_ctrl, p_channel_cfg); e != FSP_SUCCESS) return e;
  const auto& cfg = *static_cast<const adc_channel_cfg_t*>(p_channel_cfg);
  // With channels 0, 1 and 4 present (0x13), a mask of 0x11 passes, while 0x05 leaves 0x04 for the
  // missing channel 2 and is refused.
  if (cfg.scan_mask == 0 || (cfg.scan_mask & ~channels_present()) != 0) return FSP_ERR_INVALID_ARGUMENT;
  // Group B, addition and the sample-and-hold circuits are not modelled.
  if (cfg.scan_mask_group_b != 0 || cfg.add_mask != 0 || cfg.sample_hold_mask != 0) return FSP_ERR_UNSUPPORTED;
  auto& ctrl = ctrl_of(p_ctrl);
  // The mask never changes under a running scan; a continuous scan has to be stopped first.
  if (adc().scanning()) return FSP_ERR_IN_USE;
  kit::sim::charge(kScanCfgCycles);
  adc().set_scan_mask(cfg.scan_mask);
  ctrl.scan_mask = cfg.scan_mask;
  // Stays set until the next open, so one configuration serves repeated starts.
  ctrl.scan_configured = 1;
  return FSP_SUCCESS;
}

fsp_err_t R_ADC_ScanStart(adc_ctrl_t* const p_ctrl) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  if (!ctrl_of(p_ctrl).scan_configured) return FSP_ERR_NOT_INITIALIZED;
  if (adc().scanning()) return FSP_ERR_IN_USE;
  kit::sim::charge(kControlCycles);
  adc().start_scan();
  return FSP_SUCCESS;
}

// Stopping an idle converter also succeeds. The mask and the configured flag are kept, so a scan
// can start again without R_ADC_ScanCfg.
fsp_err_t R_ADC_ScanStop(adc_ctrl_t* const p_ctrl) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  kit::sim::charge(kControlCycles);
  adc().stop_scan();
  return FSP_SUCCESS;
}

fsp_err_t R_ADC_StatusGet(adc_ctrl_t* const p_ctrl, adc_status_t* p_status) {
  if (const fsp_err_t e = check(p_ctrl, p_status); e != FSP_SUCCESS) return e;
  kit::sim::charge(kReadCycles);
  // The state comes from the converter itself; the control block holds no copy that could go
  // stale.
  p_status->state = adc().scanning() ? ADC_STATE_SCAN_IN_PROGRESS : ADC_STATE_IDLE;
  return FSP_SUCCESS;
}

fsp_err_t R_ADC_Read(adc_ctrl_t* const p_ctrl, adc_channel_t const reg_id, uint16_t* const p_data) {
  if (const fsp_err_t e = check(p_ctrl, p_data); e != FSP_SUCCESS) return e;
  // The range test comes first because shifting by a negative or too large count is undefined. A
  // channel that is present but outside the scan mask is still accepted.
  if (reg_id < 0 || reg_id >= vb::kAdcChannels || ((channels_present() >> reg_id) & 1u) == 0) {
    return FSP_ERR_INVALID_ARGUMENT;
  }
  kit::sim::charge(kReadCycles);
  *p_data = adc().read(reg_id);
  return FSP_SUCCESS;
}

fsp_err_t R_ADC_Read32(adc_ctrl_t* const p_ctrl, adc_channel_t const reg_id, uint32_t* const p_data) {
  uint16_t v = 0;
  // A null p_data is passed on as null for R_ADC_Read to judge. Otherwise the result lands in v
  // and is widened, and *p_data stays untouched on failure.
  if (const fsp_err_t e = R_ADC_Read(p_ctrl, reg_id, p_data == nullptr ? nullptr : &v); e != FSP_SUCCESS) return e;
  *p_data = v;
  return FSP_SUCCESS;
}

// This converter needs no calibration and has no offset adjustment.
fsp_err_t R_ADC_Calibrate(adc_ctrl_t* const p_ctrl, void const* p_extend) {
  FSP_PARAMETER_NOT_USED(p_extend);
  // The open check runs first, so its error takes precedence over FSP_ERR_UNSUPPORTED.
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  return FSP_ERR_UNSUPPORTED;
}

fsp_err_t R_ADC_OffsetSet(adc_ctrl_t* const p_ctrl, adc_channel_t const reg_id, int32_t offset) {
  FSP_PARAMETER_NOT_USED(reg_id);
  FSP_PARAMETER_NOT_USED(offset);
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  return FSP_ERR_UNSUPPORTED;
}

fsp_err_t R_ADC_CallbackSet(adc_ctrl_t* const p_ctrl, void (*p_callback)(adc_callback_args_t*),
                            void const* const p_context, adc_callback_args_t* const p_callback_memory) {
  if (const fsp_err_t e = check(p_ctrl, reinterpret_cast<const void*>(p_callback)); e != FSP_SUCCESS) return e;
  auto& ctrl = ctrl_of(p_ctrl);
  kit::sim::charge(kControlCycles);
  ctrl.p_callback = p_callback;
  ctrl.p_context = p_context;
  // Only the pointer is stored, so the caller's record must stay valid until it is replaced or the
  // instance is closed.
  ctrl.p_callback_memory = p_callback_memory;
  return FSP_SUCCESS;
}

fsp_err_t R_ADC_Close(adc_ctrl_t* const p_ctrl) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  auto& ctrl = ctrl_of(p_ctrl);
  kit::sim::charge(kControlCycles);
  adc().stop_scan();
  // The same bounds as in enable_slot, so only a slot that the open could have enabled is
  // disabled.
  if (ctrl.p_cfg->scan_end_irq >= 0 && ctrl.p_cfg->scan_end_irq < vb::kIrqSlots) {
    kit::sim::board().irqs.disable(ctrl.p_cfg->scan_end_irq);
  }
  // Unbound after the interrupt is off, so the slot is not left enabled without an instance behind
  // it.
  g_slots.unbind(&ctrl);
  ctrl.open = 0;
  return FSP_SUCCESS;
}

fsp_err_t R_ADC_InfoGet(adc_ctrl_t* const p_ctrl, adc_info_t* const p_adc_info) {
  if (const fsp_err_t e = check(p_ctrl, p_adc_info); e != FSP_SUCCESS) return e;
  const auto& ctrl = ctrl_of(p_ctrl);
  kit::sim::charge(kControlCycles);
  const uint32_t mask = ctrl.scan_mask;
  // Mask 0x12 (channels 1 and 4) gives lowest 1, highest 31 - 27 = 4 and length 4, so the span
  // includes the unscanned channels 2 and 3. An empty mask is handled apart because the bit counts
  // would give 32 and -1; it reports channel 0's register with length 0.
  const int lowest = mask == 0 ? 0 : std::countr_zero(mask);
  const int highest = mask == 0 ? 0 : 31 - std::countl_zero(mask);
  p_adc_info->p_address = reinterpret_cast<volatile const uint16_t*>(vb::adc0_data_register(lowest));
  p_adc_info->length = mask == 0 ? 0 : static_cast<uint32_t>(highest - lowest + 1);
  p_adc_info->transfer_size = 2;
  p_adc_info->elc_event = ELC_EVENT_ADC0_SCAN_END;
  p_adc_info->calibration_status = 0;
  return FSP_SUCCESS;
}

// Scan end: the results stand in the data registers; the callback hears of it.
void adc_scan_end_isr(void) {
  kit::sim::charge(kIsrEntryCycles);
  // The handler has no argument, so the active slot leads to the instance; without one, only the
  // entry and exit cycles are charged.
  if (adc_instance_ctrl_t* ctrl = g_slots.from_active_slot()) {
    kit::sim::call_back(*ctrl, [](adc_callback_args_t& a) {
      a.unit = 0;
      a.event = ADC_EVENT_SCAN_COMPLETE;
      a.channel = ADC_CHANNEL_0;
    });
  }
  kit::sim::charge(kIsrExitCycles);
}

// Takes the same path as adc_scan_end_isr and differs only in the event it reports.
void adc_scan_end_b_isr(void) {
  kit::sim::charge(kIsrEntryCycles);
  if (adc_instance_ctrl_t* ctrl = g_slots.from_active_slot()) {
    kit::sim::call_back(*ctrl, [](adc_callback_args_t& a) {
      a.unit = 0;
      a.event = ADC_EVENT_SCAN_COMPLETE_GROUP_B;
      a.channel = ADC_CHANNEL_0;
    });
  }
  kit::sim::charge(kIsrExitCycles);
}

}  // extern "C"
