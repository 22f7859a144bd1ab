// The transfer driver on the board's data transfer controller. The description a program hands over is the
// controller's own record: its vector table entry points at it, and the controller executes it and writes
// it back in place, so the program's transfer_info_t shows the addresses and counts the chip would leave.
#include "board/dtc.hpp"

#include <array>
#include <cstddef>

#include "kit/sim/driver.hpp"
#include "kit/sim/sim.hpp"
#include "r_dtc.h"

namespace {

constexpr uint32_t kOpen = 0x00445443;  // "DTC"
constexpr unsigned kOpenCycles = 180;
constexpr unsigned kResetCycles = 40;
constexpr unsigned kControlCycles = 20;
constexpr unsigned kInfoCycles = 30;
constexpr unsigned kMaxRepeatLength = 256;

// The controller reads the description as its descriptor: the two layouts are one.
static_assert(sizeof(transfer_info_t) == sizeof(vb::dtc::Descriptor));
static_assert(offsetof(transfer_info_t, transfer_settings_word) == offsetof(vb::dtc::Descriptor, settings));
static_assert(offsetof(transfer_info_t, p_src) == offsetof(vb::dtc::Descriptor, source));
static_assert(offsetof(transfer_info_t, p_dest) == offsetof(vb::dtc::Descriptor, destination));
static_assert(offsetof(transfer_info_t, num_blocks) == offsetof(vb::dtc::Descriptor, crb));
static_assert(offsetof(transfer_info_t, length) == offsetof(vb::dtc::Descriptor, cra));

// The controller's vector table (entry n locates the description slot n activates) and the instance that
// installed each entry. Cleared with the board.
class VectorTable final : public kit::sim::DriverState {
 public:
  std::array<vb::Address, vb::kIrqSlots> entries{};
  std::array<dtc_instance_ctrl_t*, vb::kIrqSlots> owners{};
  void clear() override {
    entries = {};
    owners = {};
  }
};
VectorTable g_vectors;

vb::Board& board() { return kit::sim::board(); }

dtc_instance_ctrl_t* opened(transfer_ctrl_t* p_ctrl) {
  return kit::sim::opened<dtc_instance_ctrl_t>(p_ctrl, kOpen);
}

fsp_err_t check(transfer_ctrl_t* p_ctrl, const void* p_arg = kit::sim::kPresent) {
  return kit::sim::check_open<dtc_instance_ctrl_t>(p_ctrl, kOpen, p_arg);
}

bool repeats(const transfer_info_t& info) {
  return info.mode == TRANSFER_MODE_REPEAT || info.mode == TRANSFER_MODE_BLOCK;
}

// A description the controller can execute: no chain, a mode and unit size it knows, and in repeat and
// block modes a size of 1 to 256 units.
fsp_err_t validate(const transfer_info_t& info) {
  if (info.chain_mode != TRANSFER_CHAIN_MODE_DISABLED) return FSP_ERR_UNSUPPORTED;
  if (info.mode > TRANSFER_MODE_BLOCK) return FSP_ERR_INVALID_MODE;
  if (info.size > TRANSFER_SIZE_4_BYTE) return FSP_ERR_INVALID_ARGUMENT;
  if (repeats(info) && (info.length == 0 || info.length > kMaxRepeatLength)) return FSP_ERR_INVALID_ARGUMENT;
  return FSP_SUCCESS;
}

// The size byte of repeat and block modes, doubled into the counter byte below it (256 as 0).
uint16_t size_and_count(unsigned units) {
  const unsigned byte = units & 0xFFu;
  return static_cast<uint16_t>(byte << 8 | byte);
}

// Into the controller's form: in repeat and block modes the size and its counter side by side.
void prepare(transfer_info_t& info) {
  if (repeats(info)) info.length = size_and_count(info.length);
}

void set_armed(const dtc_instance_ctrl_t& ctrl, bool on) { board().irqs.set_transfer(ctrl.irq, on); }

void install(dtc_instance_ctrl_t& ctrl, transfer_info_t* info) {
  const auto slot = static_cast<std::size_t>(ctrl.irq);
  g_vectors.entries[slot] = reinterpret_cast<vb::Address>(info);
  g_vectors.owners[slot] = &ctrl;
  ctrl.p_info = info;
}

}  // namespace

extern "C" {

const transfer_api_t g_transfer_on_dtc = {
    .open = R_DTC_Open,
    .reconfigure = R_DTC_Reconfigure,
    .reset = R_DTC_Reset,
    .enable = R_DTC_Enable,
    .disable = R_DTC_Disable,
    .softwareStart = R_DTC_SoftwareStart,
    .softwareStop = R_DTC_SoftwareStop,
    .infoGet = R_DTC_InfoGet,
    .close = R_DTC_Close,
};

fsp_err_t R_DTC_Open(transfer_ctrl_t* const p_ctrl, transfer_cfg_t const* const p_cfg) {
  auto* ctrl = static_cast<dtc_instance_ctrl_t*>(p_ctrl);
  if (ctrl == nullptr || p_cfg == nullptr || p_cfg->p_info == nullptr || p_cfg->p_extend == nullptr) {
    return FSP_ERR_ASSERTION;
  }
  if (ctrl->open == kOpen) return FSP_ERR_ALREADY_OPEN;
  const IRQn_Type slot = static_cast<const dtc_extended_cfg_t*>(p_cfg->p_extend)->activation_source;
  if (slot < 0 || slot >= vb::kIrqSlots) return FSP_ERR_ASSERTION;
  const dtc_instance_ctrl_t* owner = g_vectors.owners[static_cast<std::size_t>(slot)];
  if (owner != nullptr && owner->open == kOpen) return FSP_ERR_IN_USE;
  if (const fsp_err_t e = validate(*p_cfg->p_info); e != FSP_SUCCESS) return e;
  kit::sim::charge(kOpenCycles);

  ctrl->irq = slot;
  set_armed(*ctrl, false);
  prepare(*p_cfg->p_info);
  install(*ctrl, p_cfg->p_info);
  vb::Dtc& dtc = board().dtc();
  dtc.set_vector_base(reinterpret_cast<vb::Address>(g_vectors.entries.data()));
  if (!dtc.started()) dtc.start();
  ctrl->open = kOpen;
  return FSP_SUCCESS;
}

fsp_err_t R_DTC_Reconfigure(transfer_ctrl_t* const p_ctrl, transfer_info_t* p_info) {
  if (const fsp_err_t e = check(p_ctrl, p_info); e != FSP_SUCCESS) return e;
  if (const fsp_err_t e = validate(*p_info); e != FSP_SUCCESS) return e;
  kit::sim::charge(kResetCycles);
  auto& ctrl = *opened(p_ctrl);
  set_armed(ctrl, false);
  prepare(*p_info);
  install(ctrl, p_info);
  set_armed(ctrl, true);
  return FSP_SUCCESS;
}

fsp_err_t R_DTC_Reset(transfer_ctrl_t* const p_ctrl, void const* p_src, void* p_dest, uint16_t const num_transfers) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  auto& ctrl = *opened(p_ctrl);
  transfer_info_t& info = *ctrl.p_info;
  if (info.mode == TRANSFER_MODE_REPEAT && (num_transfers == 0 || num_transfers > kMaxRepeatLength)) {
    return FSP_ERR_INVALID_ARGUMENT;
  }
  kit::sim::charge(kResetCycles);
  set_armed(ctrl, false);
  if (p_src != nullptr) info.p_src = p_src;
  if (p_dest != nullptr) info.p_dest = p_dest;
  switch (info.mode) {
    case TRANSFER_MODE_REPEAT: info.length = size_and_count(num_transfers); break;
    case TRANSFER_MODE_BLOCK:
      info.num_blocks = num_transfers;
      info.length = size_and_count(static_cast<unsigned>(info.length >> 8));  // the block's counter refilled
      break;
    default: info.length = num_transfers; break;
  }
  set_armed(ctrl, true);
  return FSP_SUCCESS;
}

fsp_err_t R_DTC_Enable(transfer_ctrl_t* const p_ctrl) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  kit::sim::charge(kControlCycles);
  set_armed(*opened(p_ctrl), true);
  return FSP_SUCCESS;
}

fsp_err_t R_DTC_Disable(transfer_ctrl_t* const p_ctrl) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  kit::sim::charge(kControlCycles);
  set_armed(*opened(p_ctrl), false);
  return FSP_SUCCESS;
}

// The controller has no software start: an open instance is told so, after the checks every operation makes.
fsp_err_t R_DTC_SoftwareStart(transfer_ctrl_t* const p_ctrl, transfer_start_mode_t mode) {
  FSP_PARAMETER_NOT_USED(mode);
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  return FSP_ERR_UNSUPPORTED;
}

fsp_err_t R_DTC_SoftwareStop(transfer_ctrl_t* const p_ctrl) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  return FSP_ERR_UNSUPPORTED;
}

fsp_err_t R_DTC_InfoGet(transfer_ctrl_t* const p_ctrl, transfer_properties_t* const p_properties) {
  if (const fsp_err_t e = check(p_ctrl, p_properties); e != FSP_SUCCESS) return e;
  kit::sim::charge(kInfoCycles);
  const transfer_info_t& info = *opened(p_ctrl)->p_info;
  const auto counter = [](uint16_t length) { return (length & 0xFFu) == 0 ? 256u : length & 0xFFu; };
  switch (info.mode) {
    case TRANSFER_MODE_BLOCK:
      *p_properties = {.block_count_max = 0x10000, .block_count_remaining = info.num_blocks,
                       .transfer_length_max = kMaxRepeatLength, .transfer_length_remaining = counter(info.length)};
      break;
    case TRANSFER_MODE_REPEAT:
      *p_properties = {.block_count_max = 0, .block_count_remaining = 0, .transfer_length_max = kMaxRepeatLength,
                       .transfer_length_remaining = counter(info.length)};
      break;
    default:
      *p_properties = {.block_count_max = 0, .block_count_remaining = 0, .transfer_length_max = 0x10000,
                       .transfer_length_remaining = info.length};
      break;
  }
  return FSP_SUCCESS;
}

fsp_err_t R_DTC_Close(transfer_ctrl_t* const p_ctrl) {
  if (const fsp_err_t e = check(p_ctrl); e != FSP_SUCCESS) return e;
  kit::sim::charge(kControlCycles);
  auto& ctrl = *opened(p_ctrl);
  set_armed(ctrl, false);
  const auto slot = static_cast<std::size_t>(ctrl.irq);
  g_vectors.entries[slot] = 0;
  g_vectors.owners[slot] = nullptr;
  ctrl.p_info = nullptr;
  ctrl.open = 0;
  return FSP_SUCCESS;
}

}  // extern "C"
