// The timer driver on the board's GPT channels: periodic mode, and saw-wave PWM on the outputs.
#include "board/gpt.hpp"

#include "kit/sim/driver.hpp"
#include "kit/sim/sim.hpp"
#include "r_gpt.h"

namespace {

constexpr uint32_t kOpen = 0x00475054;  // "GPT"
constexpr unsigned kOpenCycles = 250;
constexpr unsigned kControlCycles = 30;
constexpr unsigned kSmallOpCycles = 50;
constexpr unsigned kIsrEntryCycles = 40;
constexpr unsigned kIsrExitCycles = 15;

// The instance behind each cycle-end slot.
kit::sim::SlotContexts<gpt_instance_ctrl_t> g_slots{kOpen};

fsp_err_t check(timer_ctrl_t* p_ctrl, const void* p_arg = kit::sim::kPresent) {
  return kit::sim::check_open<gpt_instance_ctrl_t>(p_ctrl, kOpen, p_arg);
}

vb::Gpt& channel_of(const gpt_instance_ctrl_t* ctrl) { return kit::sim::board().gpt(ctrl->p_cfg->channel); }

// The largest period a channel takes: its counter's range.
uint64_t max_period(const vb::Gpt& g) { return uint64_t{g.counter_max()} + 1; }

// A new period: straight into the period register while stopped; through its buffer while counting, so
// the cycle under way ends at the old period.
void write_period(vb::Gpt& g, uint32_t period_counts) {
  if (g.running()) {
    g.set_period_buffer(period_counts - 1);
  } else {
    g.set_period(period_counts - 1);
  }
}

// Compare value of an output for a duty: the count at which the output changes. A duty of 0 counts, which
// no compare value gives, holds the output at its compare-match level (the forced 0 % output).
void write_duty(vb::Gpt& g, uint32_t duty_counts, uint32_t pin) {
  const uint32_t value = duty_counts > 0 ? duty_counts - 1 : 0;
  const bool zero = duty_counts == 0;
  for (auto o : {vb::Gpt::Output::A, vb::Gpt::Output::B}) {
    const bool chosen = pin == GPT_IO_PIN_GTIOCA_AND_GTIOCB || pin == static_cast<uint32_t>(o);
    if (!chosen) continue;
    if (g.running()) {
      g.set_compare_buffer(o, value);
      g.set_zero_duty_buffer(o, zero);
    } else {
      g.set_compare(o, value);
      g.set_zero_duty(o, zero);
    }
  }
}

// The I/O control field of an output for a mode, as the driver derives it when the configuration gives
// none: saw-wave PWM sets the output at the cycle end and clears it at the compare match; periodic
// counting toggles it at each cycle end. Both start from the stop level.
uint8_t derived_field(timer_mode_t mode, gpt_pin_level_t stop_level) {
  constexpr uint8_t kHighAtCycleEndLowAtMatch = 0x09;
  constexpr uint8_t kToggleAtCycleEnd = 0x0C;
  const uint8_t initial = stop_level == GPT_PIN_LEVEL_HIGH ? 0x10 : 0x00;
  return initial | (mode == TIMER_MODE_PWM ? kHighAtCycleEndLowAtMatch : kToggleAtCycleEnd);
}

// The outputs as the extension sets them: enabled or not, and their field of the I/O control word, from
// the word the configuration gives or else derived from the mode.
void set_outputs(vb::Gpt& g, const timer_cfg_t& cfg) {
  const auto* ext = static_cast<const gpt_extended_cfg_t*>(cfg.p_extend);
  if (ext == nullptr) {
    g.set_output(vb::Gpt::Output::A, {});
    g.set_output(vb::Gpt::Output::B, {});
    return;
  }
  const gpt_gtior_setting_t word = ext->gtior_setting;
  const bool own = word.gtior != 0;
  const uint8_t field_a = own ? static_cast<uint8_t>(word.gtior_b.gtioa) : derived_field(cfg.mode, ext->gtioca.stop_level);
  const uint8_t field_b = own ? static_cast<uint8_t>(word.gtior_b.gtiob) : derived_field(cfg.mode, ext->gtiocb.stop_level);
  g.set_output(vb::Gpt::Output::A, vb::Gpt::OutputSetup::from_field(field_a, ext->gtioca.output_enabled != 0));
  g.set_output(vb::Gpt::Output::B, vb::Gpt::OutputSetup::from_field(field_b, ext->gtiocb.output_enabled != 0));
}

}  // namespace

extern "C" {

fsp_err_t R_GPT_Open(timer_ctrl_t* const p_ctrl, timer_cfg_t const* const p_cfg) {
  auto* ctrl = static_cast<gpt_instance_ctrl_t*>(p_ctrl);
  if (ctrl == nullptr || p_cfg == nullptr) return FSP_ERR_ASSERTION;
  if (ctrl->open == kOpen) return FSP_ERR_ALREADY_OPEN;
  if (p_cfg->channel >= vb::kGptChannels) return FSP_ERR_INVALID_CHANNEL;
  // Periodic counting and saw-wave PWM; the one-shot and triangle-wave modes are not modelled.
  if (p_cfg->mode != TIMER_MODE_PERIODIC && p_cfg->mode != TIMER_MODE_PWM) return FSP_ERR_UNSUPPORTED;
  if (p_cfg->source_div > TIMER_SOURCE_DIV_1024) return FSP_ERR_INVALID_ARGUMENT;
  auto& g = kit::sim::board().gpt(p_cfg->channel);
  if (p_cfg->period_counts == 0 || p_cfg->period_counts > max_period(g)) return FSP_ERR_INVALID_ARGUMENT;
  kit::sim::charge(kOpenCycles);

  ctrl->p_cfg = p_cfg;
  ctrl->channel_mask = 1u << p_cfg->channel;
  ctrl->variant = g.wide() ? TIMER_VARIANT_32_BIT : TIMER_VARIANT_16_BIT;
  ctrl->p_callback = p_cfg->p_callback;
  ctrl->p_context = p_cfg->p_context;
  ctrl->p_callback_memory = nullptr;

  g.stop();
  g.set_prescaler(static_cast<unsigned>(p_cfg->source_div));
  g.set_period(p_cfg->period_counts - 1);
  write_duty(g, p_cfg->duty_cycle_counts, GPT_IO_PIN_GTIOCA_AND_GTIOCB);
  g.set_count(0);
  set_outputs(g, *p_cfg);
  if (p_cfg->cycle_end_irq >= 0 && p_cfg->cycle_end_irq < vb::kIrqSlots) {
    // This instance now owns its slot, whichever instance served it before.
    g_slots.bind(p_cfg->cycle_end_irq, ctrl);
    kit::sim::board().irqs.enable(p_cfg->cycle_end_irq, p_cfg->cycle_end_ipl);
  }
  ctrl->open = kOpen;
  return FSP_SUCCESS;
}

fsp_err_t R_GPT_Stop(timer_ctrl_t* const p_ctrl) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  kit::sim::charge(kControlCycles);
  channel_of(static_cast<gpt_instance_ctrl_t*>(p_ctrl)).stop();
  return FSP_SUCCESS;
}

fsp_err_t R_GPT_Start(timer_ctrl_t* const p_ctrl) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  kit::sim::charge(kControlCycles);
  channel_of(static_cast<gpt_instance_ctrl_t*>(p_ctrl)).start();
  return FSP_SUCCESS;
}

fsp_err_t R_GPT_Reset(timer_ctrl_t* const p_ctrl) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  kit::sim::charge(kControlCycles);
  channel_of(static_cast<gpt_instance_ctrl_t*>(p_ctrl)).clear();
  return FSP_SUCCESS;
}

fsp_err_t R_GPT_PeriodSet(timer_ctrl_t* const p_ctrl, uint32_t const period_counts) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  auto& g = channel_of(static_cast<gpt_instance_ctrl_t*>(p_ctrl));
  if (period_counts == 0 || period_counts > max_period(g)) return FSP_ERR_INVALID_ARGUMENT;
  kit::sim::charge(kSmallOpCycles);
  write_period(g, period_counts);
  return FSP_SUCCESS;
}

fsp_err_t R_GPT_DutyCycleSet(timer_ctrl_t* const p_ctrl, uint32_t const duty_cycle_counts, uint32_t const pin) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  if (pin > GPT_IO_PIN_GTIOCA_AND_GTIOCB) return FSP_ERR_INVALID_ARGUMENT;
  auto& g = channel_of(static_cast<gpt_instance_ctrl_t*>(p_ctrl));
  if (duty_cycle_counts > max_period(g)) return FSP_ERR_INVALID_ARGUMENT;
  kit::sim::charge(kSmallOpCycles);
  write_duty(g, duty_cycle_counts, pin);
  return FSP_SUCCESS;
}

fsp_err_t R_GPT_CounterSet(timer_ctrl_t* const p_ctrl, uint32_t counter) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  auto& g = channel_of(static_cast<gpt_instance_ctrl_t*>(p_ctrl));
  if (counter > g.counter_max()) return FSP_ERR_INVALID_ARGUMENT;
  kit::sim::charge(kControlCycles);
  g.set_count(counter);
  return FSP_SUCCESS;
}

fsp_err_t R_GPT_InfoGet(timer_ctrl_t* const p_ctrl, timer_info_t* const p_info) {
  if (const fsp_err_t e = check(p_ctrl, p_info); e != FSP_SUCCESS) return e;
  kit::sim::charge(kSmallOpCycles);
  const auto& g = channel_of(static_cast<gpt_instance_ctrl_t*>(p_ctrl));
  p_info->count_direction = TIMER_DIRECTION_UP;
  p_info->clock_frequency = static_cast<uint32_t>(g.count_hz());
  p_info->period_counts = static_cast<uint32_t>(uint64_t{g.period()} + 1);
  return FSP_SUCCESS;
}

fsp_err_t R_GPT_StatusGet(timer_ctrl_t* const p_ctrl, timer_status_t* const p_status) {
  if (const fsp_err_t e = check(p_ctrl, p_status); e != FSP_SUCCESS) return e;
  kit::sim::charge(kSmallOpCycles);
  const auto& g = channel_of(static_cast<gpt_instance_ctrl_t*>(p_ctrl));
  p_status->counter = g.count();
  p_status->state = g.running() ? TIMER_STATE_COUNTING : TIMER_STATE_STOPPED;
  return FSP_SUCCESS;
}

fsp_err_t R_GPT_CallbackSet(timer_ctrl_t* const p_ctrl, void (*p_callback)(timer_callback_args_t*),
                            void const* const p_context, timer_callback_args_t* const p_callback_memory) {
  if (const fsp_err_t e = check(p_ctrl, reinterpret_cast<const void*>(p_callback)); e != FSP_SUCCESS) return e;
  auto* ctrl = static_cast<gpt_instance_ctrl_t*>(p_ctrl);
  kit::sim::charge(kSmallOpCycles);
  ctrl->p_callback = p_callback;
  ctrl->p_context = p_context;
  ctrl->p_callback_memory = p_callback_memory;
  return FSP_SUCCESS;
}

fsp_err_t R_GPT_Close(timer_ctrl_t* const p_ctrl) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  auto* ctrl = static_cast<gpt_instance_ctrl_t*>(p_ctrl);
  kit::sim::charge(kSmallOpCycles);
  channel_of(ctrl).stop();
  const IRQn_Type irq = ctrl->p_cfg->cycle_end_irq;
  if (irq >= 0 && irq < vb::kIrqSlots) kit::sim::board().irqs.disable(irq);
  ctrl->open = 0;
  g_slots.unbind(ctrl);
  return FSP_SUCCESS;
}

// Cycle end: the count wrapped after its period.
void gpt_counter_overflow_isr(void) {
  kit::sim::charge(kIsrEntryCycles);
  if (gpt_instance_ctrl_t* ctrl = g_slots.from_active_slot()) {
    kit::sim::call_back(*ctrl, [](timer_callback_args_t& args) {
      args.event = TIMER_EVENT_CYCLE_END;
      args.capture = 0;
    });
  }
  kit::sim::charge(kIsrExitCycles);
}

// The triangle-wave and capture events are not raised by the board's channels yet.
void gpt_counter_underflow_isr(void) { kit::sim::charge(kIsrEntryCycles + kIsrExitCycles); }
void gpt_capture_a_isr(void) { kit::sim::charge(kIsrEntryCycles + kIsrExitCycles); }
void gpt_capture_b_isr(void) { kit::sim::charge(kIsrEntryCycles + kIsrExitCycles); }

const timer_api_t g_timer_on_gpt = {
    .open = R_GPT_Open,
    .stop = R_GPT_Stop,
    .start = R_GPT_Start,
    .reset = R_GPT_Reset,
    .periodSet = R_GPT_PeriodSet,
    .dutyCycleSet = R_GPT_DutyCycleSet,
    .counterSet = R_GPT_CounterSet,
    .infoGet = R_GPT_InfoGet,
    .statusGet = R_GPT_StatusGet,
    .callbackSet = R_GPT_CallbackSet,
    .close = R_GPT_Close,
};

}  // extern "C"
