// The external pin interrupt driver on the board's interrupt controller (IRQ0 to IRQ15).
#include "board/icu.hpp"

#include <cstring>
#include <type_traits>

#include "kit/sim/driver.hpp"
#include "kit/sim/sim.hpp"
#include "r_icu.h"

namespace {

constexpr uint32_t kOpen = 0x00494355;  // "ICU"
constexpr unsigned kOpenCycles = 120;
constexpr unsigned kControlCycles = 25;
constexpr unsigned kIsrEntryCycles = 30;
constexpr unsigned kIsrExitCycles = 15;

// The instance behind each slot.
kit::sim::SlotContexts<icu_instance_ctrl_t> g_slots{kOpen};

fsp_err_t check(external_irq_ctrl_t* p_ctrl, const void* p_arg = kit::sim::kPresent) {
  return kit::sim::check_open<icu_instance_ctrl_t>(p_ctrl, kOpen, p_arg);
}

// An enumeration field as the number the firmware stored, read without assuming it is one of the named
// values (a C caller may store any number there).
template <class E>
std::underlying_type_t<E> raw(const E& field) {
  std::underlying_type_t<E> v;
  std::memcpy(&v, &field, sizeof v);
  return v;
}

bool valid_slot(IRQn_Type irq) { return irq >= 0 && irq < vb::kIrqSlots; }

// The filter's sampling clock: PCLKB divided by 1, 8, 32 or 64, as a power of two.
constexpr unsigned kFilterLog2Div[] = {0, 3, 5, 6};

}  // namespace

extern "C" {

fsp_err_t R_ICU_ExternalIrqOpen(external_irq_ctrl_t* const p_api_ctrl, external_irq_cfg_t const* const p_cfg) {
  auto* ctrl = static_cast<icu_instance_ctrl_t*>(p_api_ctrl);
  if (ctrl == nullptr || p_cfg == nullptr) return FSP_ERR_ASSERTION;
  if (ctrl->open == kOpen) return FSP_ERR_ALREADY_OPEN;
  if (p_cfg->channel >= vb::event::kIcuIrqs) return FSP_ERR_INVALID_CHANNEL;
  if (!valid_slot(p_cfg->irq)) return FSP_ERR_IRQ_BSP_DISABLED;
  if (raw(p_cfg->trigger) > EXTERNAL_IRQ_TRIG_LEVEL_LOW || raw(p_cfg->pclk_div) > EXTERNAL_IRQ_PCLK_DIV_BY_64) {
    return FSP_ERR_INVALID_ARGUMENT;
  }
  kit::sim::charge(kOpenCycles);
  auto& b = kit::sim::board();
  ctrl->irq = p_cfg->irq;
  ctrl->channel = p_cfg->channel;
  ctrl->p_callback = p_cfg->p_callback;
  ctrl->p_context = p_cfg->p_context;
  ctrl->p_callback_memory = nullptr;
  // Detection first, with the interrupt still off: the priority is set, the slot not yet enabled.
  b.icu().configure(p_cfg->channel, {.trigger = static_cast<vb::Icu::Trigger>(p_cfg->trigger),
                                     .filter = p_cfg->filter_enable,
                                     .filter_log2_div = kFilterLog2Div[p_cfg->pclk_div]});
  b.irqs.slot(p_cfg->irq).priority = p_cfg->ipl;
  g_slots.bind(p_cfg->irq, ctrl);
  ctrl->open = kOpen;
  return FSP_SUCCESS;
}

fsp_err_t R_ICU_ExternalIrqEnable(external_irq_ctrl_t* const p_api_ctrl) {
  if (const fsp_err_t e = check(p_api_ctrl); e != FSP_SUCCESS) return e;
  auto* ctrl = static_cast<icu_instance_ctrl_t*>(p_api_ctrl);
  kit::sim::charge(kControlCycles);
  auto& b = kit::sim::board();
  // A request from before is dropped; a low level still on the pin requests again at once.
  b.irqs.clear_pending(ctrl->irq);
  b.icu().clear_request(ctrl->channel);
  b.irqs.enable(ctrl->irq, b.irqs.slot(ctrl->irq).priority);
  return FSP_SUCCESS;
}

fsp_err_t R_ICU_ExternalIrqDisable(external_irq_ctrl_t* const p_api_ctrl) {
  if (const fsp_err_t e = check(p_api_ctrl); e != FSP_SUCCESS) return e;
  kit::sim::charge(kControlCycles);
  kit::sim::board().irqs.disable(static_cast<icu_instance_ctrl_t*>(p_api_ctrl)->irq);
  return FSP_SUCCESS;
}

fsp_err_t R_ICU_ExternalIrqCallbackSet(external_irq_ctrl_t* const p_api_ctrl,
                                       void (*p_callback)(external_irq_callback_args_t*), void const* const p_context,
                                       external_irq_callback_args_t* const p_callback_memory) {
  if (const fsp_err_t e = check(p_api_ctrl, reinterpret_cast<const void*>(p_callback)); e != FSP_SUCCESS) return e;
  auto* ctrl = static_cast<icu_instance_ctrl_t*>(p_api_ctrl);
  kit::sim::charge(kControlCycles);
  ctrl->p_callback = p_callback;
  ctrl->p_context = p_context;
  ctrl->p_callback_memory = p_callback_memory;
  return FSP_SUCCESS;
}

fsp_err_t R_ICU_ExternalIrqClose(external_irq_ctrl_t* const p_api_ctrl) {
  if (const fsp_err_t e = check(p_api_ctrl); e != FSP_SUCCESS) return e;
  auto* ctrl = static_cast<icu_instance_ctrl_t*>(p_api_ctrl);
  kit::sim::charge(kControlCycles);
  auto& b = kit::sim::board();
  b.irqs.disable(ctrl->irq);
  b.irqs.clear_pending(ctrl->irq);
  b.icu().disable(ctrl->channel);
  ctrl->open = 0;
  g_slots.unbind(ctrl);
  return FSP_SUCCESS;
}

// The channel requested. An edge's request is cleared before the callback, so an edge during it
// requests again; a low level's after it, so a pin still low requests again at once.
void r_icu_isr(void) {
  kit::sim::charge(kIsrEntryCycles);
  icu_instance_ctrl_t* ctrl = g_slots.from_active_slot();
  if (ctrl == nullptr) {
    kit::sim::charge(kIsrExitCycles);
    return;
  }
  auto& b = kit::sim::board();
  const bool level = b.icu().detection(ctrl->channel).trigger == vb::Icu::Trigger::LowLevel;
  const int slot = b.cpu.active_slot();
  if (!level) b.irqs.clear_pending(slot);
  const uint32_t channel = ctrl->channel;
  kit::sim::call_back(*ctrl, [channel](external_irq_callback_args_t& args) { args.channel = channel; });
  if (level) {
    b.irqs.clear_pending(slot);
    b.icu().clear_request(ctrl->channel);
  }
  kit::sim::charge(kIsrExitCycles);
}

const external_irq_api_t g_external_irq_on_icu = {
    .open = R_ICU_ExternalIrqOpen,
    .enable = R_ICU_ExternalIrqEnable,
    .disable = R_ICU_ExternalIrqDisable,
    .callbackSet = R_ICU_ExternalIrqCallbackSet,
    .close = R_ICU_ExternalIrqClose,
};

}  // extern "C"
