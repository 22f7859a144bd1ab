// The SCI UART driver on the board's serial channels: writes fed from the transmit interrupt, received
// bytes reported one by one (or into a posted read), errors reported from the error interrupt.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>

#include "board/sci.hpp"
#include "kit/sim/driver.hpp"
#include "kit/sim/sim.hpp"
#include "r_sci_uart.h"

namespace {

using kit::sim::board;
using Ctrl = sci_uart_instance_ctrl_t;

constexpr uint32_t kOpen = 0x53434955;  // "SCIU"
constexpr unsigned kCallCycles = 40;
constexpr unsigned kIsrCycles = 30;

// The instance each of the channel's four slots serves.
kit::sim::SlotContexts<Ctrl> g_slots{kOpen};

Ctrl* opened(uart_ctrl_t* p) { return kit::sim::opened<Ctrl>(p, kOpen); }

vb::Sci& sci_of(const Ctrl& ctrl) { return *board().sci(static_cast<int>(ctrl.channel)); }

void callback(Ctrl& ctrl, uart_event_t event, uint32_t data) {
  kit::sim::call_back(ctrl, [&](uart_callback_args_t& args) {
    args.channel = ctrl.channel;
    args.event = event;
    args.data = data;
  });
}

void apply_baud(vb::Sci& sci, const baud_setting_t& b) {
  sci.set_rate(b.semr_baudrate_bits, b.cks, b.brr, b.mddr);
}

void link_slot(IRQn_Type irq, uint8_t ipl, Ctrl& ctrl) {
  if (irq < 0 || irq >= vb::kIrqSlots) return;
  g_slots.bind(irq, &ctrl);
  board().irqs.enable(irq, ipl);
}

// One divider setting the rate calculation tries: the rate bits of the extended mode register, the clock
// divider select, and the PCLKA cycles per bit they make with BRR 0 (base clocks times 4 to the CKS).
struct Divider {
  std::uint8_t semr;
  std::uint8_t cks;
  std::uint32_t clocks;
};

// The order the rate calculation tries them in: 16 base clocks (BGDM alone, then ABCS alone), then 8 (both),
// then 32 (neither), each by rising CKS. Of settings with equal error the first stays, so the common rates
// come out as BGDM alone at CKS 0.
constexpr std::array<Divider, 16> kDividers{{
    {0x40, 0, 16}, {0x40, 1, 64}, {0x40, 2, 256}, {0x40, 3, 1024},
    {0x10, 0, 16}, {0x10, 1, 64}, {0x10, 2, 256}, {0x10, 3, 1024},
    {0x50, 0, 8},  {0x50, 1, 32}, {0x50, 2, 128}, {0x50, 3, 512},
    {0x00, 0, 32}, {0x00, 1, 128}, {0x00, 2, 512}, {0x00, 3, 2048},
}};

// Without modulation the modulation register keeps its reset value, which has no effect while BRME is 0.
constexpr std::uint8_t kMddrReset = 128;

struct Candidate {
  std::uint8_t semr, cks, brr, mddr;
  std::uint32_t error_x_1000;  // |error| in thousandths of a percent
};

// The setting of divider `d` for `baudrate`: BRR by whole division, so the rate lies at or above the nominal
// one. None when BRR does not fit.
std::optional<Candidate> candidate(std::uint64_t pclk, const Divider& d, std::uint32_t baudrate) {
  const std::uint64_t per_step = static_cast<std::uint64_t>(d.clocks) * baudrate;
  if (pclk / per_step == 0 || pclk / per_step - 1 > 255) return std::nullopt;
  const std::uint64_t brr = pclk / per_step - 1;
  Candidate c{d.semr, d.cks, static_cast<std::uint8_t>(brr), kMddrReset, 0};
  const double rate = static_cast<double>(pclk) / static_cast<double>(d.clocks * (brr + 1));
  c.error_x_1000 = static_cast<std::uint32_t>(std::lround(std::abs(rate - baudrate) / baudrate * 100'000.0));
  return c;
}

}  // namespace

extern "C" {

fsp_err_t R_SCI_UART_Open(uart_ctrl_t* const p_api_ctrl, uart_cfg_t const* const p_cfg) {
  kit::sim::charge(kCallCycles * 4);
  auto* ctrl = static_cast<Ctrl*>(p_api_ctrl);
  if (ctrl == nullptr || p_cfg == nullptr || p_cfg->p_extend == nullptr) return FSP_ERR_ASSERTION;
  if (ctrl->open == kOpen) return FSP_ERR_ALREADY_OPEN;
  const auto* ext = static_cast<const sci_uart_extended_cfg_t*>(p_cfg->p_extend);
  if (ext->p_baud_setting == nullptr) return FSP_ERR_ASSERTION;
  vb::Sci* sci = board().sci(p_cfg->channel);
  if (sci == nullptr) return FSP_ERR_INVALID_CHANNEL;
  ctrl->p_cfg = p_cfg;
  ctrl->channel = p_cfg->channel;
  ctrl->p_tx_src = nullptr;
  ctrl->tx_src_bytes = 0;
  ctrl->p_rx_dest = nullptr;
  ctrl->rx_dest_bytes = 0;
  ctrl->p_callback = p_cfg->p_callback;
  ctrl->p_context = p_cfg->p_context;
  ctrl->p_callback_memory = nullptr;
  ctrl->open = kOpen;

  vb::FrameFormat format;
  format.data_bits = p_cfg->data_bits == UART_DATA_BITS_7 ? 7 : p_cfg->data_bits == UART_DATA_BITS_9 ? 9 : 8;
  format.parity = p_cfg->parity == UART_PARITY_EVEN  ? vb::Parity::Even
                  : p_cfg->parity == UART_PARITY_ODD ? vb::Parity::Odd
                                                     : vb::Parity::None;
  format.stop_bits = p_cfg->stop_bits == UART_STOP_BITS_2 ? 2 : 1;
  sci->set_format(format);
  apply_baud(*sci, *ext->p_baud_setting);
  link_slot(p_cfg->rxi_irq, p_cfg->rxi_ipl, *ctrl);
  link_slot(p_cfg->txi_irq, p_cfg->txi_ipl, *ctrl);
  link_slot(p_cfg->tei_irq, p_cfg->tei_ipl, *ctrl);
  link_slot(p_cfg->eri_irq, p_cfg->eri_ipl, *ctrl);
  sci->enable(true, true);
  sci->set_interrupts(false, true, false);
  return FSP_SUCCESS;
}

fsp_err_t R_SCI_UART_Write(uart_ctrl_t* const p_api_ctrl, uint8_t const* const p_src, uint32_t const bytes) {
  kit::sim::charge(kCallCycles);
  Ctrl* ctrl = opened(p_api_ctrl);
  if (ctrl == nullptr) return kit::sim::not_open(p_api_ctrl);
  if (p_src == nullptr || bytes == 0) return FSP_ERR_ASSERTION;
  vb::Sci& sci = sci_of(*ctrl);
  if (ctrl->tx_src_bytes != 0 || !sci.transmit_end()) return FSP_ERR_IN_USE;
  // The first byte goes to the data register now; the transmit interrupt feeds the rest.
  ctrl->p_tx_src = p_src + 1;
  ctrl->tx_src_bytes = bytes - 1;
  sci.write_tdr(p_src[0]);
  sci.set_interrupts(true, true, false);
  return FSP_SUCCESS;
}

fsp_err_t R_SCI_UART_Read(uart_ctrl_t* const p_api_ctrl, uint8_t* const p_dest, uint32_t const bytes) {
  kit::sim::charge(kCallCycles);
  Ctrl* ctrl = opened(p_api_ctrl);
  if (ctrl == nullptr) return kit::sim::not_open(p_api_ctrl);
  if (p_dest == nullptr || bytes == 0) return FSP_ERR_ASSERTION;
  if (ctrl->rx_dest_bytes != 0) return FSP_ERR_IN_USE;
  ctrl->p_rx_dest = p_dest;
  ctrl->rx_dest_bytes = bytes;
  return FSP_SUCCESS;
}

fsp_err_t R_SCI_UART_Abort(uart_ctrl_t* const p_api_ctrl, uart_dir_t communication_to_abort) {
  kit::sim::charge(kCallCycles);
  Ctrl* ctrl = opened(p_api_ctrl);
  if (ctrl == nullptr) return kit::sim::not_open(p_api_ctrl);
  if ((communication_to_abort & UART_DIR_TX) != 0) {
    ctrl->tx_src_bytes = 0;
    ctrl->p_tx_src = nullptr;
    // The transmitter is switched off and on again: the byte on the line is cut short.
    sci_of(*ctrl).set_interrupts(false, true, false);
    sci_of(*ctrl).enable(false, true);
    sci_of(*ctrl).enable(true, true);
  }
  if ((communication_to_abort & UART_DIR_RX) != 0) {
    ctrl->rx_dest_bytes = 0;
    ctrl->p_rx_dest = nullptr;
  }
  return FSP_SUCCESS;
}

fsp_err_t R_SCI_UART_BaudSet(uart_ctrl_t* const p_api_ctrl, void const* const p_baud_setting) {
  kit::sim::charge(kCallCycles);
  Ctrl* ctrl = opened(p_api_ctrl);
  if (ctrl == nullptr) return kit::sim::not_open(p_api_ctrl);
  if (p_baud_setting == nullptr) return FSP_ERR_ASSERTION;
  // The receiver and transmitter are off while the rate changes: a byte on either line is cut short. The
  // transmit interrupts stay off afterwards, so a write in flight is over without a completion event; it
  // is forgotten, so the next write starts afresh.
  vb::Sci& sci = sci_of(*ctrl);
  sci.set_interrupts(false, true, false);
  sci.enable(false, false);
  apply_baud(sci, *static_cast<const baud_setting_t*>(p_baud_setting));
  ctrl->tx_src_bytes = 0;
  ctrl->p_tx_src = nullptr;
  sci.enable(true, true);
  return FSP_SUCCESS;
}

fsp_err_t R_SCI_UART_InfoGet(uart_ctrl_t* const p_api_ctrl, uart_info_t* const p_info) {
  if (opened(p_api_ctrl) == nullptr) return kit::sim::not_open(p_api_ctrl);
  if (p_info == nullptr) return FSP_ERR_ASSERTION;
  p_info->write_bytes_max = 0xFFFFFFFFu;
  p_info->read_bytes_max = 0xFFFFFFFFu;
  return FSP_SUCCESS;
}

fsp_err_t R_SCI_UART_CallbackSet(uart_ctrl_t* const p_api_ctrl, void (*p_callback)(uart_callback_args_t*),
                                 void const* const p_context, uart_callback_args_t* const p_callback_memory) {
  Ctrl* ctrl = opened(p_api_ctrl);
  if (ctrl == nullptr) return kit::sim::not_open(p_api_ctrl);
  ctrl->p_callback = p_callback;
  ctrl->p_context = p_context;
  ctrl->p_callback_memory = p_callback_memory;
  return FSP_SUCCESS;
}

fsp_err_t R_SCI_UART_Close(uart_ctrl_t* const p_api_ctrl) {
  Ctrl* ctrl = opened(p_api_ctrl);
  if (ctrl == nullptr) return kit::sim::not_open(p_api_ctrl);
  sci_of(*ctrl).set_interrupts(false, false, false);
  sci_of(*ctrl).enable(false, false);
  ctrl->open = 0;
  g_slots.unbind(ctrl);
  return FSP_SUCCESS;
}

fsp_err_t R_SCI_UART_BaudCalculate(uint32_t baudrate, bool bitrate_modulation, uint32_t baud_rate_error_x_1000,
                                   baud_setting_t* const p_baud_setting) {
  kit::sim::charge(kCallCycles * 8);
  if (p_baud_setting == nullptr || baudrate == 0) return FSP_ERR_ASSERTION;
  const std::uint64_t pclk = board().clocks.pclka();
  // Bit-rate modulation is not offered: every rate is set by the dividers alone.
  (void)bitrate_modulation;
  std::optional<Candidate> best;
  for (const Divider& d : kDividers) {
    const std::optional<Candidate> c = candidate(pclk, d, baudrate);
    // Strictly better only: of equal errors the first in table order stays.
    if (c && (!best || c->error_x_1000 < best->error_x_1000)) best = c;
  }
  if (!best || best->error_x_1000 > baud_rate_error_x_1000) return FSP_ERR_INVALID_ARGUMENT;
  p_baud_setting->semr_baudrate_bits = best->semr;
  p_baud_setting->cks = best->cks & 3u;
  p_baud_setting->brr = best->brr;
  p_baud_setting->mddr = best->mddr;
  return FSP_SUCCESS;
}

void sci_uart_txi_isr(void) {
  kit::sim::charge(kIsrCycles);
  Ctrl* ctrl = g_slots.from_active_slot();
  if (ctrl == nullptr) return;
  if (ctrl->tx_src_bytes > 0) {
    const uint8_t byte = *ctrl->p_tx_src++;
    --ctrl->tx_src_bytes;
    sci_of(*ctrl).write_tdr(byte);
    return;
  }
  // The last byte is in the shift register: report it, then wait for the end of its stop bit.
  ctrl->p_tx_src = nullptr;
  sci_of(*ctrl).set_interrupts(false, true, true);
  callback(*ctrl, UART_EVENT_TX_DATA_EMPTY, 0);
}

void sci_uart_tei_isr(void) {
  kit::sim::charge(kIsrCycles);
  Ctrl* ctrl = g_slots.from_active_slot();
  if (ctrl == nullptr) return;
  sci_of(*ctrl).set_interrupts(false, true, false);
  callback(*ctrl, UART_EVENT_TX_COMPLETE, 0);
}

void sci_uart_rxi_isr(void) {
  kit::sim::charge(kIsrCycles);
  Ctrl* ctrl = g_slots.from_active_slot();
  if (ctrl == nullptr) return;
  const uint32_t byte = sci_of(*ctrl).read_rdr();
  if (ctrl->rx_dest_bytes > 0) {
    *ctrl->p_rx_dest++ = static_cast<uint8_t>(byte);
    if (--ctrl->rx_dest_bytes == 0) {
      ctrl->p_rx_dest = nullptr;
      callback(*ctrl, UART_EVENT_RX_COMPLETE, 0);
    }
    return;
  }
  callback(*ctrl, UART_EVENT_RX_CHAR, byte);
}

void sci_uart_eri_isr(void) {
  kit::sim::charge(kIsrCycles);
  Ctrl* ctrl = g_slots.from_active_slot();
  if (ctrl == nullptr) return;
  vb::Sci& sci = sci_of(*ctrl);
  const uint32_t byte = sci.read_rdr();
  unsigned events = 0;
  if (sci.overrun()) events |= UART_EVENT_ERR_OVERFLOW;
  if (sci.framing_error()) events |= sci.break_seen() ? (UART_EVENT_ERR_FRAMING | UART_EVENT_BREAK_DETECT)
                                                       : UART_EVENT_ERR_FRAMING;
  if (sci.parity_error()) events |= UART_EVENT_ERR_PARITY;
  sci.clear_errors();
  callback(*ctrl, static_cast<uart_event_t>(events), byte);
}

const uart_api_t g_uart_on_sci = {
    .open = R_SCI_UART_Open,
    .read = R_SCI_UART_Read,
    .write = R_SCI_UART_Write,
    .baudSet = R_SCI_UART_BaudSet,
    .infoGet = R_SCI_UART_InfoGet,
    .communicationAbort = R_SCI_UART_Abort,
    .callbackSet = R_SCI_UART_CallbackSet,
    .close = R_SCI_UART_Close,
};

}  // extern "C"
