/* UART interface: events, frame settings, configuration and the operation table of a UART driver. */
#ifndef R_UART_API_H
#define R_UART_API_H

#include "bsp_api.h"
#include "r_transfer_api.h"

FSP_CPP_HEADER

/* Callback events, one bit each. The error events of one received frame arrive ORed together in one
 * callback; a break adds UART_EVENT_BREAK_DETECT to the framing error. */
typedef enum FSP_ENUM_ONE_BYTE e_uart_event
{
    UART_EVENT_RX_COMPLETE   = (1U << 0), ///< A read posted with the read operation is complete
    UART_EVENT_TX_COMPLETE   = (1U << 1), ///< The stop bit of the last byte of a write has left the line
    UART_EVENT_RX_CHAR       = (1U << 2), ///< A byte arrived with no read posted; the byte is in data
    UART_EVENT_ERR_PARITY    = (1U << 3), ///< Parity error
    UART_EVENT_ERR_FRAMING   = (1U << 4), ///< Framing error
    UART_EVENT_ERR_OVERFLOW  = (1U << 5), ///< Receive overrun
    UART_EVENT_BREAK_DETECT  = (1U << 6), ///< Framing error with the receive line held low
    UART_EVENT_TX_DATA_EMPTY = (1U << 7), ///< The last byte of a write has been handed to the transmitter
} uart_event_t;

/* Data bits of a frame. */
typedef enum e_uart_data_bits
{
    UART_DATA_BITS_8 = 0,
    UART_DATA_BITS_7 = 1,
    UART_DATA_BITS_9 = 2,
} uart_data_bits_t;

/* Parity of a frame. */
typedef enum e_uart_parity
{
    UART_PARITY_OFF  = 0,
    UART_PARITY_EVEN = 1,
    UART_PARITY_ODD  = 2,
} uart_parity_t;

/* Stop bits of a frame. */
typedef enum e_uart_stop_bits
{
    UART_STOP_BITS_1 = 0,
    UART_STOP_BITS_2 = 1,
} uart_stop_bits_t;

/* Direction of a transfer, for aborting one side or both. */
typedef enum e_uart_dir
{
    UART_DIR_RX    = 1,
    UART_DIR_TX    = 2,
    UART_DIR_RX_TX = 3,
} uart_dir_t;

/* Limits reported by the driver's information operation. */
typedef struct st_uart_info
{
    uint32_t write_bytes_max;          ///< Largest byte count of one write
    uint32_t read_bytes_max;           ///< Largest byte count of one read
} uart_info_t;

/* Argument record of the callback, valid during the call only. */
typedef struct st_uart_callback_arg
{
    uint32_t     channel;              ///< Channel of the instance that calls back
    uart_event_t event;                ///< What happened
    uint32_t     data;                 ///< The received byte for UART_EVENT_RX_CHAR
    void const * p_context;            ///< Context of the configuration
} uart_callback_args_t;

/* Configuration of a UART instance; the driver keeps a pointer to it while the instance is open. */
typedef struct st_uart_cfg
{
    uint8_t          channel;          ///< Peripheral channel
    uart_data_bits_t data_bits;        ///< Data bits of a frame
    uart_parity_t    parity;           ///< Parity of a frame
    uart_stop_bits_t stop_bits;        ///< Stop bits of a frame

    void (* p_callback)(uart_callback_args_t * p_args); ///< Called from the driver's interrupts
    void const * p_context;            ///< Passed back in every callback
    void const * p_extend;             ///< Driver extension

    uint8_t   rxi_ipl;                 ///< Receive interrupt priority
    IRQn_Type rxi_irq;                 ///< Receive interrupt slot
    uint8_t   txi_ipl;                 ///< Transmit-data-empty interrupt priority
    IRQn_Type txi_irq;                 ///< Transmit-data-empty interrupt slot
    uint8_t   tei_ipl;                 ///< Transmit-end interrupt priority
    IRQn_Type tei_irq;                 ///< Transmit-end interrupt slot
    uint8_t   eri_ipl;                 ///< Receive error interrupt priority
    IRQn_Type eri_irq;                 ///< Receive error interrupt slot

    transfer_instance_t const * p_transfer_tx; ///< Transfer unit for transmission, or NULL
    transfer_instance_t const * p_transfer_rx; ///< Transfer unit for reception, or NULL
} uart_cfg_t;

typedef void uart_ctrl_t;

/* Operation table of a UART driver. */
typedef struct st_uart_api
{
    fsp_err_t (* open)(uart_ctrl_t * const p_ctrl, uart_cfg_t const * const p_cfg);
    fsp_err_t (* read)(uart_ctrl_t * const p_ctrl, uint8_t * const p_dest, uint32_t const bytes);
    fsp_err_t (* write)(uart_ctrl_t * const p_ctrl, uint8_t const * const p_src, uint32_t const bytes);
    fsp_err_t (* baudSet)(uart_ctrl_t * const p_ctrl, void const * const p_baudrate_info);
    fsp_err_t (* infoGet)(uart_ctrl_t * const p_ctrl, uart_info_t * const p_info);
    fsp_err_t (* communicationAbort)(uart_ctrl_t * const p_ctrl, uart_dir_t communication_to_abort);
    fsp_err_t (* callbackSet)(uart_ctrl_t * const p_ctrl, void (* p_callback)(uart_callback_args_t *),
                              void const * const p_context, uart_callback_args_t * const p_callback_memory);
    fsp_err_t (* close)(uart_ctrl_t * const p_ctrl);
} uart_api_t;

/* Instance record: control block, configuration and operation table. */
typedef struct st_uart_instance
{
    uart_ctrl_t      * p_ctrl;
    uart_cfg_t const * p_cfg;
    uart_api_t const * p_api;
} uart_instance_t;

FSP_CPP_FOOTER

#endif
