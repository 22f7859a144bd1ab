// The SCI simple-SPI driver on the board's serial channels, as a transmitting master: Write hands the
// buffer to the transmit transfer unit, which the channel's transmit-data-empty request feeds byte by
// byte with no CPU work (or, without a transfer unit, the transmit interrupt hands over each byte); the
// transmit interrupt that follows the last byte waits for transmit end, whose interrupt switches the
// channel off and reports the transfer complete.
#include <cstdint>

#include "board/sci.hpp"
#include "kit/sim/driver.hpp"
#include "kit/sim/sim.hpp"
#include "r_sci_spi.h"

namespace {

using kit::sim::board;
using Ctrl = sci_spi_instance_ctrl_t;

constexpr uint32_t kOpen = 0x53435350;  // "SCSP"
constexpr unsigned kCallCycles = 60;
constexpr unsigned kIsrCycles = 30;
// The transfer controller's normal mode counts at most this many units.
constexpr uint32_t kMaxTransferBytes = 0xFFFF;

// Offsets of the transmit and receive data registers in a channel's window.
constexpr vb::Address kTdr = 0x03, kRdr = 0x05;

kit::sim::SlotContexts<Ctrl> g_slots{kOpen};

Ctrl* opened(spi_ctrl_t* p) { return kit::sim::opened<Ctrl>(p, kOpen); }

vb::Sci& sci_of(const Ctrl& ctrl) { return *board().sci(static_cast<int>(ctrl.channel)); }

void callback(Ctrl& ctrl, spi_event_t event) {
  kit::sim::call_back(ctrl, [&](spi_callback_args_t& args) {
    args.channel = ctrl.channel;
    args.event = event;
  });
}

void link_slot(IRQn_Type irq, uint8_t ipl, Ctrl& ctrl) {
  if (irq < 0 || irq >= vb::kIrqSlots) return;
  g_slots.bind(irq, &ctrl);
  board().irqs.enable(irq, ipl);
}

// Opens a transfer unit of the instance with the fixed side of its description at the channel's data
// register `reg`: the destination for the transmit unit, the source for the receive unit.
fsp_err_t open_transfer(const transfer_instance_t* unit, int channel, vb::Address reg, bool transmit) {
  if (unit == nullptr) return FSP_SUCCESS;
  if (unit->p_cfg == nullptr || unit->p_cfg->p_info == nullptr || unit->p_api == nullptr) return FSP_ERR_ASSERTION;
  auto* address = reinterpret_cast<void*>(vb::sci_base(channel) + reg);
  if (transmit) {
    unit->p_cfg->p_info->p_dest = address;
  } else {
    unit->p_cfg->p_info->p_src = address;
  }
  return unit->p_api->open(unit->p_ctrl, unit->p_cfg);
}

}  // namespace

extern "C" {

fsp_err_t R_SCI_SPI_Open(spi_ctrl_t* p_api_ctrl, spi_cfg_t const* const p_cfg) {
  kit::sim::charge(kCallCycles * 4);
  auto* ctrl = static_cast<Ctrl*>(p_api_ctrl);
  if (ctrl == nullptr || p_cfg == nullptr || p_cfg->p_extend == nullptr) return FSP_ERR_ASSERTION;
  if (ctrl->open == kOpen) return FSP_ERR_ALREADY_OPEN;
  vb::Sci* sci = board().sci(p_cfg->channel);
  if (sci == nullptr) return FSP_ERR_INVALID_CHANNEL;
  if (p_cfg->operating_mode != SPI_MODE_MASTER) return FSP_ERR_UNSUPPORTED;
  const auto* ext = static_cast<const sci_spi_extended_cfg_t*>(p_cfg->p_extend);
  if (fsp_err_t e = open_transfer(p_cfg->p_transfer_tx, p_cfg->channel, kTdr, true); e != FSP_SUCCESS) return e;
  if (fsp_err_t e = open_transfer(p_cfg->p_transfer_rx, p_cfg->channel, kRdr, false); e != FSP_SUCCESS) {
    // Nothing stays open of an Open that fails.
    if (p_cfg->p_transfer_tx != nullptr) p_cfg->p_transfer_tx->p_api->close(p_cfg->p_transfer_tx->p_ctrl);
    return e;
  }

  ctrl->p_cfg = p_cfg;
  ctrl->channel = p_cfg->channel;
  ctrl->p_src = nullptr;
  ctrl->tx_count = 0;
  ctrl->count = 0;
  ctrl->p_callback = p_cfg->p_callback;
  ctrl->p_context = p_cfg->p_context;
  ctrl->p_callback_memory = nullptr;
  ctrl->open = kOpen;

  sci->set_interrupts(false, false, false);
  sci->enable(false, false);
  sci->set_spi_master({.msb_first = p_cfg->bit_order == SPI_BIT_ORDER_MSB_FIRST,
                       .clock_idle_high = p_cfg->clk_polarity == SPI_CLK_POLARITY_HIGH,
                       .data_on_second_edge = p_cfg->clk_phase == SPI_CLK_PHASE_EDGE_EVEN});
  const std::uint8_t semr = ext->clk_div.mddr >= 128 ? 0x04 : 0x00;  // modulation only with a duty set
  sci->set_rate(semr, ext->clk_div.cks, ext->clk_div.brr, ext->clk_div.mddr);
  link_slot(p_cfg->rxi_irq, p_cfg->rxi_ipl, *ctrl);
  link_slot(p_cfg->txi_irq, p_cfg->txi_ipl, *ctrl);
  link_slot(p_cfg->tei_irq, p_cfg->tei_ipl, *ctrl);
  link_slot(p_cfg->eri_irq, p_cfg->eri_ipl, *ctrl);
  return FSP_SUCCESS;
}

fsp_err_t R_SCI_SPI_Write(spi_ctrl_t* const p_api_ctrl, void const* p_src, uint32_t const length,
                          spi_bit_width_t const bit_width) {
  kit::sim::charge(kCallCycles);
  Ctrl* ctrl = opened(p_api_ctrl);
  if (ctrl == nullptr) return kit::sim::not_open(p_api_ctrl);
  if (p_src == nullptr || length == 0) return FSP_ERR_ASSERTION;
  if (bit_width != SPI_BIT_WIDTH_8_BITS) return FSP_ERR_UNSUPPORTED;
  vb::Sci& sci = sci_of(*ctrl);
  // A transfer runs from here until its transmit end switches the channel off.
  if (sci.transmitter_enabled() || sci.receiving()) return FSP_ERR_IN_USE;
  const transfer_instance_t* unit = ctrl->p_cfg->p_transfer_tx;
  if (unit != nullptr) {
    if (length > kMaxTransferBytes) return FSP_ERR_ASSERTION;
    const fsp_err_t e = unit->p_api->reset(unit->p_ctrl, p_src, nullptr, static_cast<uint16_t>(length));
    if (e != FSP_SUCCESS) return e;
    ctrl->p_src = nullptr;
    ctrl->tx_count = 0;
  } else {
    ctrl->p_src = static_cast<const uint8_t*>(p_src);
    ctrl->tx_count = length;
  }
  ctrl->count = length;
  // Transmitter and its interrupt on: the data register is empty, so its request comes at once and the
  // transfer unit (or the handler) writes the first byte.
  sci.enable(true, false);
  sci.set_interrupts(true, false, false);
  return FSP_SUCCESS;
}

fsp_err_t R_SCI_SPI_Read(spi_ctrl_t* const p_api_ctrl, void* p_dest, uint32_t const length,
                         spi_bit_width_t const bit_width) {
  FSP_PARAMETER_NOT_USED(p_dest);
  FSP_PARAMETER_NOT_USED(length);
  FSP_PARAMETER_NOT_USED(bit_width);
  return opened(p_api_ctrl) == nullptr ? kit::sim::not_open(p_api_ctrl) : FSP_ERR_UNSUPPORTED;
}

fsp_err_t R_SCI_SPI_WriteRead(spi_ctrl_t* const p_api_ctrl, void const* p_src, void* p_dest, uint32_t const length,
                              spi_bit_width_t const bit_width) {
  FSP_PARAMETER_NOT_USED(p_src);
  FSP_PARAMETER_NOT_USED(p_dest);
  FSP_PARAMETER_NOT_USED(length);
  FSP_PARAMETER_NOT_USED(bit_width);
  return opened(p_api_ctrl) == nullptr ? kit::sim::not_open(p_api_ctrl) : FSP_ERR_UNSUPPORTED;
}

fsp_err_t R_SCI_SPI_CallbackSet(spi_ctrl_t* const p_api_ctrl, void (*p_callback)(spi_callback_args_t*),
                                void const* const p_context, spi_callback_args_t* const p_callback_memory) {
  Ctrl* ctrl = opened(p_api_ctrl);
  if (ctrl == nullptr) return kit::sim::not_open(p_api_ctrl);
  if (p_callback == nullptr) return FSP_ERR_ASSERTION;
  ctrl->p_callback = p_callback;
  ctrl->p_context = p_context;
  ctrl->p_callback_memory = p_callback_memory;
  return FSP_SUCCESS;
}

fsp_err_t R_SCI_SPI_Close(spi_ctrl_t* const p_api_ctrl) {
  Ctrl* ctrl = opened(p_api_ctrl);
  if (ctrl == nullptr) return kit::sim::not_open(p_api_ctrl);
  vb::Sci& sci = sci_of(*ctrl);
  sci.set_interrupts(false, false, false);
  sci.enable(false, false);
  for (const transfer_instance_t* unit : {ctrl->p_cfg->p_transfer_tx, ctrl->p_cfg->p_transfer_rx}) {
    if (unit != nullptr) unit->p_api->close(unit->p_ctrl);
  }
  ctrl->open = 0;
  g_slots.unbind(ctrl);
  return FSP_SUCCESS;
}

void sci_spi_txi_isr(void) {
  kit::sim::charge(kIsrCycles);
  Ctrl* ctrl = g_slots.from_active_slot();
  if (ctrl == nullptr) return;
  vb::Sci& sci = sci_of(*ctrl);
  if (ctrl->tx_count > 0) {
    sci.write_tdr(*ctrl->p_src++);
    if (--ctrl->tx_count > 0) return;
  }
  // The last byte is in the channel: wait for it to leave the line.
  ctrl->p_src = nullptr;
  sci.set_interrupts(false, false, true);
}

void sci_spi_tei_isr(void) {
  kit::sim::charge(kIsrCycles);
  Ctrl* ctrl = g_slots.from_active_slot();
  if (ctrl == nullptr) return;
  vb::Sci& sci = sci_of(*ctrl);
  sci.set_interrupts(false, false, false);
  sci.enable(false, false);
  ctrl->count = 0;
  callback(*ctrl, SPI_EVENT_TRANSFER_COMPLETE);
}

void sci_spi_rxi_isr(void) {
  kit::sim::charge(kIsrCycles);
  Ctrl* ctrl = g_slots.from_active_slot();
  if (ctrl == nullptr) return;
  (void)sci_of(*ctrl).read_rdr();  // a transmitting master takes nothing in
}

void sci_spi_eri_isr(void) {
  kit::sim::charge(kIsrCycles);
  Ctrl* ctrl = g_slots.from_active_slot();
  if (ctrl == nullptr) return;
  vb::Sci& sci = sci_of(*ctrl);
  const bool overrun = sci.overrun();
  sci.clear_errors();
  sci.set_interrupts(false, false, false);
  sci.enable(false, false);
  ctrl->count = 0;
  callback(*ctrl, overrun ? SPI_EVENT_ERR_OVERRUN : SPI_EVENT_ERR_FRAMING);
}

const spi_api_t g_spi_on_sci = {
    .open = R_SCI_SPI_Open,
    .read = R_SCI_SPI_Read,
    .write = R_SCI_SPI_Write,
    .writeRead = R_SCI_SPI_WriteRead,
    .callbackSet = R_SCI_SPI_CallbackSet,
    .close = R_SCI_SPI_Close,
};

}  // extern "C"
