// The capacitive touch sensing driver on the board's CTSU, self-capacitance multi-scan mode.
//
// A scan runs on the unit's three interrupts: at each write request the driver writes the settings of
// the element due (its offset setting as tuning has left it), at each read request it takes the
// element's sensor count, and at the end it marks the data ready, notes the overflow and ICOMP flags
// (switching the unit's power off and on after an ICOMP error) and calls the scan-complete callback.
// The counts are processed in DataGet: while offset tuning runs, one tuning step per scan and nothing
// handed out; afterwards the moving average over num_moving_average scans.
#include "board/ctsu.hpp"

#include <algorithm>

#include "kit/sim/driver.hpp"
#include "kit/sim/sim.hpp"
#include "r_ctsu.h"
#include "r_ioport.h"

namespace {

constexpr uint32_t kOpen = 0x43545355;  // "CTSU"

// The driver's states between scans.
enum State : uint8_t { kIdle = 0, kScanning = 1, kDataReady = 2 };

constexpr unsigned kOpenCycles = 600;
constexpr unsigned kStartCycles = 120;
constexpr unsigned kDataGetCycles = 150;
constexpr unsigned kPerElementCycles = 40;
constexpr unsigned kSmallOpCycles = 60;
constexpr unsigned kIsrEntryCycles = 40;
constexpr unsigned kIsrExitCycles = 20;
// At open the driver holds the TSCAP pin low for this long, so the capacitor starts empty.
constexpr vb::Duration kTscapDischarge = vb::us(10);

kit::sim::SlotContexts<ctsu_instance_ctrl_t> g_slots{kOpen};

vb::Ctsu& unit() { return kit::sim::board().ctsu(); }

fsp_err_t check(ctsu_ctrl_t* p_ctrl, const void* p_arg = kit::sim::kPresent) {
  return kit::sim::check_open<ctsu_instance_ctrl_t>(p_ctrl, kOpen, p_arg);
}

uint64_t channel_mask(const ctsu_cfg_t& cfg) {
  const uint8_t bytes[] = {cfg.ctsuchac0, cfg.ctsuchac1, cfg.ctsuchac2, cfg.ctsuchac3, cfg.ctsuchac4};
  uint64_t mask = 0;
  for (int i = 0; i < 5; ++i) mask |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return mask;
}

int bits(uint64_t mask) {
  int n = 0;
  for (; mask != 0; mask &= mask - 1) ++n;
  return n;
}

double range_ua(ctsu_atune12_t a) {
  switch (a) {
    case CTSU_ATUNE12_40UA: return 40;
    case CTSU_ATUNE12_20UA: return 20;
    case CTSU_ATUNE12_160UA: return 160;
    case CTSU_ATUNE12_80UA: break;
  }
  return 80;
}

void enable_slot(IRQn_Type irq, ctsu_instance_ctrl_t& ctrl) {
  if (irq < 0 || irq >= vb::kIrqSlots) return;
  g_slots.bind(irq, &ctrl);
  kit::sim::board().irqs.enable(irq, CTSU_CFG_INT_PRIORITY_LEVEL);
}

void disable_slot(IRQn_Type irq) {
  if (irq >= 0 && irq < vb::kIrqSlots) kit::sim::board().irqs.disable(irq);
}

// The count offset tuning aims at for an element: the configured value is for a measurement of two
// units (snum 1); other measurement counts scale it in proportion.
uint32_t tuning_target(const ctsu_cfg_t& cfg, const ctsu_element_cfg_t& e) {
  return static_cast<uint32_t>(cfg.tuning_self_target_value) * (e.snum + 1u) / 2u;
}

// One tuning step for every element not yet done: the offset setting moves one step towards the
// target; an element is done once its count has reached or crossed the target (or the setting its
// end). Tuning is complete when every element is done.
void tuning_step(ctsu_instance_ctrl_t& ctrl) {
  const ctsu_cfg_t& cfg = *ctrl.p_ctsu_cfg;
  bool all_done = true;
  for (uint8_t i = 0; i < ctrl.num_elements; ++i) {
    const uint32_t c = ctrl.raw[i];
    const uint32_t target = tuning_target(cfg, cfg.p_elements[i]);
    uint8_t& t = ctrl.tuning[i];
    if (t == CTSU_TUNING_START) t = c > target ? CTSU_TUNING_LOWER : c < target ? CTSU_TUNING_RAISE : CTSU_TUNING_DONE;
    if (t == CTSU_TUNING_LOWER) {
      // More offset current takes more of the electrode's charge away: the count goes down.
      if (c <= target || ctrl.so[i] >= 0x3FF) {
        t = CTSU_TUNING_DONE;
      } else {
        ++ctrl.so[i];
      }
    } else if (t == CTSU_TUNING_RAISE) {
      if (c >= target || ctrl.so[i] == 0) {
        t = CTSU_TUNING_DONE;
      } else {
        --ctrl.so[i];
      }
    }
    all_done = all_done && t == CTSU_TUNING_DONE;
  }
  if (all_done) {
    ctrl.tuning_complete = true;
    ctrl.average = 0;
  }
}

void smooth(ctsu_instance_ctrl_t& ctrl) {
  const uint16_t cap = std::max<uint16_t>(1, ctrl.p_ctsu_cfg->num_moving_average);
  if (ctrl.average < cap) ++ctrl.average;
  const uint32_t a = ctrl.average;
  for (uint8_t i = 0; i < ctrl.num_elements; ++i) {
    ctrl.count[i] = static_cast<uint16_t>((ctrl.raw[i] + static_cast<uint32_t>(ctrl.count[i]) * (a - 1)) / a);
  }
}

}  // namespace

extern "C" {

fsp_err_t R_CTSU_Open(ctsu_ctrl_t* const p_ctrl, ctsu_cfg_t const* const p_cfg) {
  auto* ctrl = static_cast<ctsu_instance_ctrl_t*>(p_ctrl);
  if (ctrl == nullptr || p_cfg == nullptr) return FSP_ERR_ASSERTION;
  if (ctrl->open == kOpen) return FSP_ERR_ALREADY_OPEN;
  if (p_cfg->md != CTSU_MODE_SELF_MULTI_SCAN) return FSP_ERR_INVALID_MODE;
  const uint64_t mask = channel_mask(*p_cfg);
  const int elements = bits(mask);
  if (elements > static_cast<int>(CTSU_CFG_NUM_ELEMENTS_MAX) || (mask >> vb::Ctsu::kChannels) != 0 ||
      p_cfg->num_rx != elements || (elements > 0 && p_cfg->p_elements == nullptr)) {
    return FSP_ERR_INVALID_ARGUMENT;
  }
  kit::sim::charge(kOpenCycles);

  auto& board = kit::sim::board();
  // Empties the TSCAP capacitor through the pin before the unit's supply charges it.
  const vb::PinId tscap = board.ctsu().tscap_pin();
  const uint32_t tscap_cfg = board.ports.config(tscap);
  board.ports.configure(tscap, IOPORT_CFG_PORT_DIRECTION_OUTPUT | IOPORT_CFG_PORT_OUTPUT_LOW);
  board.cpu.spend(kTscapDischarge);
  board.ports.configure(tscap, tscap_cfg);

  auto& u = unit();
  u.power(true);
  u.set_clock_division(1);  // PCLKB 50 MHz / 2: the unit runs at 25 MHz
  u.set_current_range(range_ua(p_cfg->atune12));
  u.set_channels(mask);

  ctrl->p_ctsu_cfg = p_cfg;
  ctrl->state = kIdle;
  ctrl->num_elements = static_cast<uint8_t>(elements);
  ctrl->wr_index = 0;
  ctrl->rd_index = 0;
  ctrl->error_status = 0;
  ctrl->tuning_complete = !p_cfg->tunning_enable;
  ctrl->average = 0;
  for (uint8_t i = 0; i < CTSU_CFG_NUM_ELEMENTS_MAX; ++i) {
    const bool used = i < elements;
    ctrl->so[i] = used ? static_cast<uint16_t>(p_cfg->p_elements[i].so & 0x3FF) : 0;
    ctrl->tuning[i] = p_cfg->tunning_enable ? CTSU_TUNING_START : CTSU_TUNING_DONE;
    ctrl->raw[i] = 0;
    ctrl->count[i] = 0;
  }
  ctrl->p_callback = p_cfg->p_callback;
  ctrl->p_context = p_cfg->p_context;
  ctrl->p_callback_memory = nullptr;
  enable_slot(p_cfg->write_irq, *ctrl);
  enable_slot(p_cfg->read_irq, *ctrl);
  enable_slot(p_cfg->end_irq, *ctrl);
  ctrl->open = kOpen;
  return FSP_SUCCESS;
}

fsp_err_t R_CTSU_ScanStart(ctsu_ctrl_t* const p_ctrl) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  auto* ctrl = static_cast<ctsu_instance_ctrl_t*>(p_ctrl);
  kit::sim::charge(kStartCycles);
  if (ctrl->state == kScanning || unit().busy()) return FSP_ERR_CTSU_SCANNING;
  if (ctrl->state == kDataReady) return FSP_ERR_CTSU_NOT_GET_DATA;
  ctrl->wr_index = 0;
  ctrl->rd_index = 0;
  ctrl->error_status = 0;
  unit().clear_overflow();
  ctrl->state = kScanning;
  unit().start();
  return FSP_SUCCESS;
}

fsp_err_t R_CTSU_DataGet(ctsu_ctrl_t* const p_ctrl, uint16_t* p_data) {
  if (const fsp_err_t e = check(p_ctrl, p_data); e != FSP_SUCCESS) return e;
  auto* ctrl = static_cast<ctsu_instance_ctrl_t*>(p_ctrl);
  kit::sim::charge(kDataGetCycles);
  if (ctrl->state == kScanning) return FSP_ERR_CTSU_SCANNING;
  if (ctrl->state == kDataReady) {
    kit::sim::charge(kPerElementCycles * ctrl->num_elements);
    if (!ctrl->tuning_complete) {
      tuning_step(*ctrl);
      ctrl->state = kIdle;
      return FSP_ERR_CTSU_INCOMPLETE_TUNING;
    }
    smooth(*ctrl);
    ctrl->state = kIdle;
  }
  // No scan since the last call: the counts handed out then, again.
  if (!ctrl->tuning_complete) return FSP_ERR_CTSU_INCOMPLETE_TUNING;
  for (uint8_t i = 0; i < ctrl->num_elements; ++i) p_data[i] = ctrl->count[i];
  return FSP_SUCCESS;
}

fsp_err_t R_CTSU_ScanStop(ctsu_ctrl_t* const p_ctrl) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  auto* ctrl = static_cast<ctsu_instance_ctrl_t*>(p_ctrl);
  kit::sim::charge(kSmallOpCycles);
  unit().stop();
  if (ctrl->state == kScanning) ctrl->state = kIdle;
  return FSP_SUCCESS;
}

fsp_err_t R_CTSU_CallbackSet(ctsu_ctrl_t* const p_ctrl, void (*p_callback)(ctsu_callback_args_t*),
                             void const* const p_context, ctsu_callback_args_t* const p_callback_memory) {
  if (const fsp_err_t e = check(p_ctrl, reinterpret_cast<const void*>(p_callback)); e != FSP_SUCCESS) return e;
  auto* ctrl = static_cast<ctsu_instance_ctrl_t*>(p_ctrl);
  kit::sim::charge(kSmallOpCycles);
  ctrl->p_callback = p_callback;
  ctrl->p_context = p_context;
  ctrl->p_callback_memory = p_callback_memory;
  return FSP_SUCCESS;
}

fsp_err_t R_CTSU_Close(ctsu_ctrl_t* const p_ctrl) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  auto* ctrl = static_cast<ctsu_instance_ctrl_t*>(p_ctrl);
  kit::sim::charge(kSmallOpCycles);
  unit().stop();
  unit().power(false);
  disable_slot(ctrl->p_ctsu_cfg->write_irq);
  disable_slot(ctrl->p_ctsu_cfg->read_irq);
  disable_slot(ctrl->p_ctsu_cfg->end_irq);
  g_slots.unbind(ctrl);
  ctrl->state = kIdle;
  ctrl->open = 0;
  return FSP_SUCCESS;
}

void ctsu_write_isr(void) {
  kit::sim::charge(kIsrEntryCycles);
  if (ctsu_instance_ctrl_t* ctrl = g_slots.from_active_slot(); ctrl != nullptr && ctrl->wr_index < ctrl->num_elements) {
    const uint8_t i = ctrl->wr_index;
    ctrl->wr_index = static_cast<uint8_t>(i + 1);
    const ctsu_element_cfg_t& e = ctrl->p_ctsu_cfg->p_elements[i];
    unit().write_settings({.offset = ctrl->so[i],
                           .snum = e.snum,
                           .sdpa = e.sdpa,
                           .ssdiv = static_cast<uint8_t>(e.ssdiv)});
  }
  kit::sim::charge(kIsrExitCycles);
}

void ctsu_read_isr(void) {
  kit::sim::charge(kIsrEntryCycles);
  if (ctsu_instance_ctrl_t* ctrl = g_slots.from_active_slot(); ctrl != nullptr && ctrl->rd_index < ctrl->num_elements) {
    const uint8_t i = ctrl->rd_index;
    ctrl->rd_index = static_cast<uint8_t>(i + 1);
    ctrl->raw[i] = unit().read_count();
  }
  kit::sim::charge(kIsrExitCycles);
}

void ctsu_end_isr(void) {
  kit::sim::charge(kIsrEntryCycles);
  if (ctsu_instance_ctrl_t* ctrl = g_slots.from_active_slot()) {
    auto& u = unit();
    uint8_t status = 0;
    if (u.overflow()) status |= CTSU_EVENT_OVERFLOW;
    u.clear_overflow();
    if (u.icomp_error()) {
      status |= CTSU_EVENT_ICOMP;
      // The error flag clears only with the unit's power.
      u.power(false);
      u.power(true);
    }
    ctrl->error_status = status;
    ctrl->state = kDataReady;
    kit::sim::call_back(*ctrl, [&](ctsu_callback_args_t& args) { args.event = static_cast<ctsu_event_t>(status); });
  }
  kit::sim::charge(kIsrExitCycles);
}

const ctsu_api_t g_ctsu_on_ctsu = {
    .open = R_CTSU_Open,
    .scanStart = R_CTSU_ScanStart,
    .dataGet = R_CTSU_DataGet,
    .scanStop = R_CTSU_ScanStop,
    .callbackSet = R_CTSU_CallbackSet,
    .close = R_CTSU_Close,
};

}  // extern "C"
