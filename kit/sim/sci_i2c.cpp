// The SCI I2C master driver on the board's simple-I2C channel: a transfer is a start (or the repeated
// start a previous transfer left the bus in), the address byte, the data bytes moved one by one from the
// transmit interrupt, and a stop or a repeated start; the callback runs from the transmit-end interrupt
// that ends it. A byte the slave does not acknowledge ends the transfer with a stop and
// I2C_MASTER_EVENT_ABORTED.
#include <cstdint>

#include "board/sci_i2c.hpp"
#include "kit/sim/driver.hpp"
#include "kit/sim/sim.hpp"
#include "r_sci_i2c.h"

namespace {

using kit::sim::board;
using Ctrl = sci_i2c_instance_ctrl_t;
using Master = vb::SciI2cMaster;

constexpr uint32_t kOpen = 0x53434949;  // "SCII"
constexpr unsigned kCallCycles = 40;
constexpr unsigned kIsrCycles = 30;

// Where a transfer stands (the control block's `phase`).
enum Phase : std::uint8_t {
  kIdle = 0,
  kStarting,  // the start condition is on the wire; the address follows
  kAddress,   // the address byte is on the wire
  kData,      // a data byte is on the wire, out or in
  kEnding,    // the closing stop or repeated start is on the wire; the completion event follows
  kAborting,  // the stop after a byte not acknowledged is on the wire
};

kit::sim::SlotContexts<Ctrl> g_slots{kOpen};

Ctrl* opened(i2c_master_ctrl_t* p) { return kit::sim::opened<Ctrl>(p, kOpen); }

Master& master_of(const Ctrl& ctrl) { return *board().sci_i2c(ctrl.p_cfg->channel); }

void callback(Ctrl& ctrl, i2c_master_event_t event) {
  kit::sim::call_back(ctrl, [&](i2c_master_callback_args_t& args) { args.event = event; });
}

void link_slot(IRQn_Type irq, uint8_t ipl, Ctrl& ctrl) {
  if (irq < 0 || irq >= vb::kIrqSlots) return;
  g_slots.bind(irq, &ctrl);
  board().irqs.enable(irq, ipl);
}

void send_address(Ctrl& ctrl) {
  Master& m = master_of(ctrl);
  ctrl.phase = kAddress;
  m.set_acknowledge(false);  // the slave answers in the acknowledge clock
  m.write_tdr(static_cast<uint8_t>((ctrl.slave << 1) | (ctrl.read ? 1u : 0u)));
}

// The next byte of the transfer, or its end when every byte has moved.
void next_byte(Ctrl& ctrl) {
  Master& m = master_of(ctrl);
  if (ctrl.done < ctrl.total) {
    ctrl.phase = kData;
    if (ctrl.read) {
      // Every byte but the last is acknowledged; SDA stays released for the slave's bits.
      m.set_acknowledge(ctrl.done + 1 < ctrl.total);
      m.write_tdr(0xFF);
    } else {
      m.set_acknowledge(false);
      m.write_tdr(ctrl.p_buff[ctrl.done++]);
    }
    return;
  }
  ctrl.phase = kEnding;
  m.generate(ctrl.restart ? Master::Condition::RepeatedStart : Master::Condition::Stop);
}

fsp_err_t start_transfer(i2c_master_ctrl_t* p_api_ctrl, uint8_t* buffer, uint32_t bytes, bool restart, bool read) {
  kit::sim::charge(kCallCycles);
  Ctrl* ctrl = opened(p_api_ctrl);
  if (ctrl == nullptr) return kit::sim::not_open(p_api_ctrl);
  if (buffer == nullptr || (read && bytes == 0)) return FSP_ERR_ASSERTION;
  Master& m = master_of(*ctrl);
  if (ctrl->phase != kIdle || !m.idle()) return FSP_ERR_IN_USE;
  ctrl->p_buff = buffer;
  ctrl->total = bytes;
  ctrl->done = 0;
  ctrl->read = read;
  ctrl->restart = restart;
  if (ctrl->restarted) {
    // The previous transfer ended with a repeated start: the bus is ours and the address goes out now.
    ctrl->restarted = false;
    send_address(*ctrl);
  } else {
    ctrl->phase = kStarting;
    m.generate(Master::Condition::Start);
  }
  return FSP_SUCCESS;
}

}  // namespace

extern "C" {

fsp_err_t R_SCI_I2C_Open(i2c_master_ctrl_t* const p_api_ctrl, i2c_master_cfg_t const* const p_cfg) {
  kit::sim::charge(kCallCycles * 4);
  auto* ctrl = static_cast<Ctrl*>(p_api_ctrl);
  if (ctrl == nullptr || p_cfg == nullptr || p_cfg->p_extend == nullptr) return FSP_ERR_ASSERTION;
  if (ctrl->open == kOpen) return FSP_ERR_ALREADY_OPEN;
  if (p_cfg->addr_mode != I2C_MASTER_ADDR_MODE_7BIT) return FSP_ERR_UNSUPPORTED;
  if (p_cfg->slave > 0x7F) return FSP_ERR_INVALID_ARGUMENT;  // it would not fit the address byte
  Master* m = board().sci_i2c(p_cfg->channel);
  if (m == nullptr) return FSP_ERR_INVALID_CHANNEL;
  const auto& clock = static_cast<const sci_i2c_extended_cfg_t*>(p_cfg->p_extend)->clock_settings;
  *ctrl = {};
  ctrl->p_cfg = p_cfg;
  ctrl->slave = p_cfg->slave;
  ctrl->addr_mode = p_cfg->addr_mode;
  ctrl->p_callback = p_cfg->p_callback;
  ctrl->p_context = p_cfg->p_context;
  ctrl->open = kOpen;
  m->set_rate(clock.bitrate_modulation, clock.clk_divisor_value, clock.brr_value, clock.mddr_value,
              clock.cycles_value);
  // Only the transmit and transmit-end slots serve the driver: received bytes are taken in the transmit
  // interrupt, and the error slot is not used (configurations leave it 0, which is another driver's slot).
  link_slot(p_cfg->txi_irq, p_cfg->ipl, *ctrl);
  link_slot(p_cfg->tei_irq, p_cfg->ipl, *ctrl);
  m->enable(true);
  m->set_interrupts({.transmit = true, .receive = false, .transmit_end = true});
  return FSP_SUCCESS;
}

fsp_err_t R_SCI_I2C_Write(i2c_master_ctrl_t* const p_api_ctrl, uint8_t* const p_src, uint32_t const bytes,
                          bool const restart) {
  return start_transfer(p_api_ctrl, p_src, bytes, restart, false);
}

fsp_err_t R_SCI_I2C_Read(i2c_master_ctrl_t* const p_api_ctrl, uint8_t* const p_dest, uint32_t const bytes,
                         bool const restart) {
  return start_transfer(p_api_ctrl, p_dest, bytes, restart, true);
}

fsp_err_t R_SCI_I2C_Abort(i2c_master_ctrl_t* const p_api_ctrl) {
  kit::sim::charge(kCallCycles);
  Ctrl* ctrl = opened(p_api_ctrl);
  if (ctrl == nullptr) return kit::sim::not_open(p_api_ctrl);
  // The bus is let go with a stop, without a callback; the transfer in flight is forgotten.
  const bool busy = ctrl->phase != kIdle || ctrl->restarted;
  ctrl->phase = kIdle;
  ctrl->restarted = false;
  if (busy) master_of(*ctrl).generate(Master::Condition::Stop);
  return FSP_SUCCESS;
}

fsp_err_t R_SCI_I2C_SlaveAddressSet(i2c_master_ctrl_t* const p_api_ctrl, uint32_t const slave,
                                    i2c_master_addr_mode_t const addr_mode) {
  Ctrl* ctrl = opened(p_api_ctrl);
  if (ctrl == nullptr) return kit::sim::not_open(p_api_ctrl);
  if (addr_mode != I2C_MASTER_ADDR_MODE_7BIT) return FSP_ERR_UNSUPPORTED;
  if (slave > 0x7F) return FSP_ERR_INVALID_ARGUMENT;
  if (ctrl->phase != kIdle) return FSP_ERR_IN_USE;
  ctrl->slave = slave;
  ctrl->addr_mode = addr_mode;
  return FSP_SUCCESS;
}

fsp_err_t R_SCI_I2C_CallbackSet(i2c_master_ctrl_t* const p_api_ctrl, void (*p_callback)(i2c_master_callback_args_t*),
                                void const* const p_context, i2c_master_callback_args_t* const p_callback_memory) {
  Ctrl* ctrl = opened(p_api_ctrl);
  if (ctrl == nullptr) return kit::sim::not_open(p_api_ctrl);
  ctrl->p_callback = p_callback;
  ctrl->p_context = p_context;
  ctrl->p_callback_memory = p_callback_memory;
  return FSP_SUCCESS;
}

fsp_err_t R_SCI_I2C_StatusGet(i2c_master_ctrl_t* const p_api_ctrl, i2c_master_status_t* p_status) {
  if (p_api_ctrl == nullptr || p_status == nullptr) return FSP_ERR_ASSERTION;
  p_status->open = opened(p_api_ctrl) != nullptr;
  return FSP_SUCCESS;
}

fsp_err_t R_SCI_I2C_Close(i2c_master_ctrl_t* const p_api_ctrl) {
  Ctrl* ctrl = opened(p_api_ctrl);
  if (ctrl == nullptr) return kit::sim::not_open(p_api_ctrl);
  Master& m = master_of(*ctrl);
  m.set_interrupts({});
  m.enable(false);
  ctrl->open = 0;
  g_slots.unbind(ctrl);
  return FSP_SUCCESS;
}

void sci_i2c_txi_isr(void) {
  kit::sim::charge(kIsrCycles);
  Ctrl* ctrl = g_slots.from_active_slot();
  if (ctrl == nullptr) return;
  Master& m = master_of(*ctrl);
  if (ctrl->phase == kData && ctrl->read) {
    ctrl->p_buff[ctrl->done++] = m.read_rdr();
  } else if (ctrl->phase == kAddress || ctrl->phase == kData) {
    if (!m.acknowledged()) {
      // Not acknowledged: the transfer ends here, with a stop.
      ctrl->phase = kAborting;
      m.generate(Master::Condition::Stop);
      return;
    }
  } else {
    return;
  }
  next_byte(*ctrl);
}

void sci_i2c_tei_isr(void) {
  kit::sim::charge(kIsrCycles);
  Ctrl* ctrl = g_slots.from_active_slot();
  if (ctrl == nullptr) return;
  switch (ctrl->phase) {
    case kStarting: send_address(*ctrl); return;
    case kEnding:
      ctrl->phase = kIdle;
      ctrl->restarted = ctrl->restart;
      callback(*ctrl, ctrl->read ? I2C_MASTER_EVENT_RX_COMPLETE : I2C_MASTER_EVENT_TX_COMPLETE);
      return;
    case kAborting:
      ctrl->phase = kIdle;
      ctrl->restarted = false;
      callback(*ctrl, I2C_MASTER_EVENT_ABORTED);
      return;
    default: return;
  }
}

void sci_i2c_rxi_isr(void) {
  // Received bytes are taken in the transmit interrupt that ends each byte; Open enables no receive slot.
  kit::sim::charge(kIsrCycles);
}

const i2c_master_api_t g_i2c_master_on_sci = {
    .open = R_SCI_I2C_Open,
    .read = R_SCI_I2C_Read,
    .write = R_SCI_I2C_Write,
    .abort = R_SCI_I2C_Abort,
    .slaveAddressSet = R_SCI_I2C_SlaveAddressSet,
    .callbackSet = R_SCI_I2C_CallbackSet,
    .statusGet = R_SCI_I2C_StatusGet,
    .close = R_SCI_I2C_Close,
};

}  // extern "C"
