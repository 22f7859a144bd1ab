/* UART driver on the serial communication interface (SCI) in asynchronous mode. */
#ifndef R_SCI_UART_H
#define R_SCI_UART_H

#include "r_uart_api.h"

FSP_CPP_HEADER

/* Source of the bit clock. */
typedef enum e_sci_clk_src
{
    SCI_UART_CLOCK_INT                      = 0, ///< Internal baud-rate generator
    SCI_UART_CLOCK_INT_WITH_BAUDRATE_OUTPUT = 1, ///< Internal generator, bit clock output on the SCK pin
    SCI_UART_CLOCK_EXT8X                    = 2, ///< External clock at 8 times the bit rate
    SCI_UART_CLOCK_EXT16X                   = 3, ///< External clock at 16 times the bit rate
} sci_clk_src_t;

/* How the receiver detects a start bit. */
typedef enum e_sci_uart_rx_edge_start
{
    SCI_UART_START_BIT_LOW_LEVEL    = 0,
    SCI_UART_START_BIT_FALLING_EDGE = 1,
} sci_uart_rx_edge_start_t;

/* Digital noise filter on the receive line. */
typedef enum e_sci_uart_noise_cancellation
{
    SCI_UART_NOISE_CANCELLATION_DISABLE = 0,
    SCI_UART_NOISE_CANCELLATION_ENABLE  = 1,
} sci_uart_noise_cancellation_t;

/* Receive FIFO fill level that raises the receive interrupt, on channels that have a FIFO. */
typedef enum e_sci_uart_rx_fifo_trigger
{
    SCI_UART_RX_FIFO_TRIGGER_1   = 0x1,
    SCI_UART_RX_FIFO_TRIGGER_2   = 0x2,
    SCI_UART_RX_FIFO_TRIGGER_3   = 0x3,
    SCI_UART_RX_FIFO_TRIGGER_4   = 0x4,
    SCI_UART_RX_FIFO_TRIGGER_5   = 0x5,
    SCI_UART_RX_FIFO_TRIGGER_6   = 0x6,
    SCI_UART_RX_FIFO_TRIGGER_7   = 0x7,
    SCI_UART_RX_FIFO_TRIGGER_8   = 0x8,
    SCI_UART_RX_FIFO_TRIGGER_9   = 0x9,
    SCI_UART_RX_FIFO_TRIGGER_10  = 0xA,
    SCI_UART_RX_FIFO_TRIGGER_11  = 0xB,
    SCI_UART_RX_FIFO_TRIGGER_12  = 0xC,
    SCI_UART_RX_FIFO_TRIGGER_13  = 0xD,
    SCI_UART_RX_FIFO_TRIGGER_14  = 0xE,
    SCI_UART_RX_FIFO_TRIGGER_MAX = 0xF,
} sci_uart_rx_fifo_trigger_t;

/* Hardware flow control. Without a flow-control pin there is none, whatever this says. */
typedef enum e_sci_uart_flow_control
{
    SCI_UART_FLOW_CONTROL_RTS    = 0, ///< RTS on the CTS/RTS pin (or none without a pin)
    SCI_UART_FLOW_CONTROL_CTS    = 1, ///< CTS on the CTS/RTS pin
    SCI_UART_FLOW_CONTROL_CTSRTS = 2, ///< CTS on the CTS/RTS pin, RTS on the flow-control pin
} sci_uart_flow_control_t;

/* Divider setting of the bit clock. With bgdm 1, abcs 0, abcse 0 and cks 0 the rate is
 * PCLKA / (16 x (brr + 1)); with brme 1 it is further scaled by mddr / 256. */
typedef struct st_baud_setting
{
    union
    {
        uint8_t semr_baudrate_bits;    ///< Rate bits of the serial extended mode register, whole byte

        struct
        {
            uint8_t       : 2;
            uint8_t brme  : 1;         ///< Bit 2: bit-rate modulation on
            uint8_t abcse : 1;         ///< Bit 3: 6 base clock cycles per bit
            uint8_t abcs  : 1;         ///< Bit 4: 8 base clock cycles per bit
            uint8_t       : 1;
            uint8_t bgdm  : 1;         ///< Bit 6: baud-rate generator double-speed mode
            uint8_t       : 1;
        } semr_baudrate_bits_b;
    };
    uint8_t cks : 2;                   ///< Clock divider select: PCLKA / 4^cks
    uint8_t brr;                       ///< Bit rate register
    uint8_t mddr;                      ///< Modulation duty register, used only when brme is 1
} baud_setting_t;

/* Extension of the UART configuration for this driver. */
typedef struct st_sci_uart_extended_cfg
{
    sci_clk_src_t                 clock;            ///< Source of the bit clock
    sci_uart_rx_edge_start_t      rx_edge_start;    ///< Start-bit detection
    sci_uart_noise_cancellation_t noise_cancel;     ///< Receive noise filter
    baud_setting_t              * p_baud_setting;   ///< Divider setting applied at open
    sci_uart_rx_fifo_trigger_t    rx_fifo_trigger;  ///< Receive FIFO trigger level
    bsp_io_port_pin_t             flow_control_pin; ///< Flow-control pin, 0xFFFF for none
    sci_uart_flow_control_t       flow_control;     ///< Flow-control mode
} sci_uart_extended_cfg_t;

/* Control block of an instance: zero until opened, written only by the driver. */
typedef struct st_sci_uart_instance_ctrl
{
    uint32_t open;                     ///< Marks the instance open
    uart_cfg_t const * p_cfg;          ///< Configuration given at open
    uint8_t  channel;                  ///< SCI channel in use

    uint8_t const * p_tx_src;          ///< Next byte of the write in flight
    uint32_t        tx_src_bytes;      ///< Bytes of the write in flight still to hand over
    uint8_t       * p_rx_dest;         ///< Next free byte of the posted read
    uint32_t        rx_dest_bytes;     ///< Bytes of the posted read still to fill

    void (* p_callback)(uart_callback_args_t * p_args); ///< Current callback
    void const           * p_context;                   ///< Current callback context
    uart_callback_args_t * p_callback_memory;           ///< Caller's record for the callback, or NULL

    uintptr_t kit_state[4];            ///< Further state of the driver's own
} sci_uart_instance_ctrl_t;

/* Operation table of this driver. */
extern const uart_api_t g_uart_on_sci;

fsp_err_t R_SCI_UART_Open(uart_ctrl_t * const p_api_ctrl, uart_cfg_t const * const p_cfg);
fsp_err_t R_SCI_UART_Read(uart_ctrl_t * const p_api_ctrl, uint8_t * const p_dest, uint32_t const bytes);
fsp_err_t R_SCI_UART_Write(uart_ctrl_t * const p_api_ctrl, uint8_t const * const p_src, uint32_t const bytes);
fsp_err_t R_SCI_UART_BaudSet(uart_ctrl_t * const p_api_ctrl, void const * const p_baud_setting);
fsp_err_t R_SCI_UART_InfoGet(uart_ctrl_t * const p_api_ctrl, uart_info_t * const p_info);
fsp_err_t R_SCI_UART_Abort(uart_ctrl_t * const p_api_ctrl, uart_dir_t communication_to_abort);
fsp_err_t R_SCI_UART_CallbackSet(uart_ctrl_t * const p_api_ctrl, void (* p_callback)(uart_callback_args_t *),
                                 void const * const p_context, uart_callback_args_t * const p_callback_memory);
fsp_err_t R_SCI_UART_Close(uart_ctrl_t * const p_api_ctrl);

/* Fills the record with the divider setting of smallest error for the rate at the current PCLKA.
 * The error limit is in thousandths of a percent (5000 allows +/- 5.000 %). */
fsp_err_t R_SCI_UART_BaudCalculate(uint32_t baudrate, bool bitrate_modulation, uint32_t baud_rate_error_x_1000,
                                   baud_setting_t * const p_baud_setting);

/* Interrupt handlers of the driver, named in the program's slot table. */
void sci_uart_rxi_isr(void);
void sci_uart_txi_isr(void);
void sci_uart_tei_isr(void);
void sci_uart_eri_isr(void);

FSP_CPP_FOOTER

#endif
