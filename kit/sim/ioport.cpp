// The I/O port driver on the virtual board's ports.
#include "kit/sim/sim.hpp"
#include "r_ioport.h"

namespace {

constexpr uint32_t kOpen = 0x4F504E;  // "OPN"
constexpr unsigned kPinAccessCycles = 8;

bool usable(bsp_io_port_pin_t pin) { return vb::valid_pin(static_cast<vb::PinId>(pin)); }

}  // namespace

extern "C" {

// The pin operations need no Open (the port is usable from reset), but a control block they do, as every
// operation of every driver.
fsp_err_t R_IOPORT_PinsCfg(ioport_ctrl_t* const p_ctrl, const ioport_cfg_t* p_cfg) {
  if (p_ctrl == nullptr || p_cfg == nullptr) return FSP_ERR_ASSERTION;
  auto& ports = kit::sim::board().ports;
  for (uint16_t i = 0; i < p_cfg->number_of_pins; ++i) {
    const auto& entry = p_cfg->p_pin_cfg_data[i];
    kit::sim::charge(kPinAccessCycles);
    if (!usable(entry.pin)) continue;
    const auto pin = static_cast<vb::PinId>(entry.pin);
    // A peripheral pin takes its level and direction first, then the peripheral takes it over.
    if ((entry.pin_cfg & IOPORT_CFG_PERIPHERAL_PIN) != 0) {
      ports.configure(pin, entry.pin_cfg & ~static_cast<uint32_t>(IOPORT_CFG_PERIPHERAL_PIN));
    }
    ports.configure(pin, entry.pin_cfg);
  }
  return FSP_SUCCESS;
}

fsp_err_t R_IOPORT_Open(ioport_ctrl_t* const p_ctrl, const ioport_cfg_t* p_cfg) {
  auto* ctrl = static_cast<ioport_instance_ctrl_t*>(p_ctrl);
  if (ctrl == nullptr || p_cfg == nullptr) return FSP_ERR_ASSERTION;
  kit::sim::log_startup("ioport open");
  ctrl->open = kOpen;
  return R_IOPORT_PinsCfg(p_ctrl, p_cfg);
}

fsp_err_t R_IOPORT_Close(ioport_ctrl_t* const p_ctrl) {
  auto* ctrl = static_cast<ioport_instance_ctrl_t*>(p_ctrl);
  if (ctrl == nullptr) return FSP_ERR_ASSERTION;
  ctrl->open = 0;
  return FSP_SUCCESS;
}

fsp_err_t R_IOPORT_PinCfg(ioport_ctrl_t* const p_ctrl, bsp_io_port_pin_t pin, uint32_t cfg) {
  if (p_ctrl == nullptr) return FSP_ERR_ASSERTION;
  kit::sim::charge(kPinAccessCycles);
  if (!usable(pin)) return FSP_ERR_INVALID_ARGUMENT;
  kit::sim::board().ports.configure(static_cast<vb::PinId>(pin), cfg);
  return FSP_SUCCESS;
}

// A pin read or a write that leaves the pin as it was changes nothing: a loop that polls pins stays idle.
// What it saw is reported with the pin, reads and writes told apart.
constexpr std::uint64_t kWriteSeen = 1u << 16;

fsp_err_t R_IOPORT_PinRead(ioport_ctrl_t* const p_ctrl, bsp_io_port_pin_t pin, bsp_io_level_t* p_pin_value) {
  if (p_ctrl == nullptr) return FSP_ERR_ASSERTION;
  auto& cpu = kit::sim::board().cpu;
  cpu.spend_cycles_quietly(kPinAccessCycles);
  if (!usable(pin) || p_pin_value == nullptr) return FSP_ERR_INVALID_ARGUMENT;
  const bool high = kit::sim::board().ports.read_by_firmware(static_cast<vb::PinId>(pin));
  cpu.observed_pin(pin, high);
  *p_pin_value = high ? BSP_IO_LEVEL_HIGH : BSP_IO_LEVEL_LOW;
  return FSP_SUCCESS;
}

fsp_err_t R_IOPORT_PinWrite(ioport_ctrl_t* const p_ctrl, bsp_io_port_pin_t pin, bsp_io_level_t level) {
  if (p_ctrl == nullptr) return FSP_ERR_ASSERTION;
  auto& cpu = kit::sim::board().cpu;
  auto& ports = kit::sim::board().ports;
  cpu.spend_cycles_quietly(kPinAccessCycles);
  if (!usable(pin)) return FSP_ERR_INVALID_ARGUMENT;
  const auto id = static_cast<vb::PinId>(pin);
  const bool high = level != BSP_IO_LEVEL_LOW;
  // The output latch is the configuration word's output bit.
  const bool same = ((ports.config(id) & vb::pfs::kOutputHigh) != 0) == high;
  ports.write(id, high);
  if (same) {
    cpu.observed_pin(pin | kWriteSeen, high);
  } else {
    cpu.kit_changed_state();
  }
  return FSP_SUCCESS;
}

const ioport_api_t g_ioport_on_ioport = {
    .open = R_IOPORT_Open,
    .close = R_IOPORT_Close,
    .pinsCfg = R_IOPORT_PinsCfg,
    .pinCfg = R_IOPORT_PinCfg,
    .pinRead = R_IOPORT_PinRead,
    .pinWrite = R_IOPORT_PinWrite,
};

}  // extern "C"
