/* SPI interface: events, clock and frame settings, configuration and the operation table of an SPI
 * driver. */
#ifndef R_SPI_API_H
#define R_SPI_API_H

#include "bsp_api.h"
#include "r_transfer_api.h"

FSP_CPP_HEADER

/* Master or slave. */
typedef enum e_spi_mode
{
    SPI_MODE_MASTER = 0,
    SPI_MODE_SLAVE  = 1,
} spi_mode_t;

/* Clock phase: on which edge of each bit's clock the data is taken. */
typedef enum e_spi_clk_phase
{
    SPI_CLK_PHASE_EDGE_ODD  = 0,       ///< Data taken on the first edge of each bit
    SPI_CLK_PHASE_EDGE_EVEN = 1,       ///< Data taken on the second edge of each bit
} spi_clk_phase_t;

/* Clock polarity: the clock's level while idle. */
typedef enum e_spi_clk_polarity
{
    SPI_CLK_POLARITY_LOW  = 0,
    SPI_CLK_POLARITY_HIGH = 1,
} spi_clk_polarity_t;

/* Mode fault detection (slave select driven while a master). */
typedef enum e_spi_mode_fault
{
    SPI_MODE_FAULT_ERROR_ENABLE  = 0,
    SPI_MODE_FAULT_ERROR_DISABLE = 1,
} spi_mode_fault_t;

/* Which bit of each word leaves first. */
typedef enum e_spi_bit_order
{
    SPI_BIT_ORDER_MSB_FIRST = 0,
    SPI_BIT_ORDER_LSB_FIRST = 1,
} spi_bit_order_t;

/* Bits of one data word, as the word length minus one. */
typedef enum e_spi_bit_width
{
    SPI_BIT_WIDTH_4_BITS  = 3,
    SPI_BIT_WIDTH_5_BITS  = 4,
    SPI_BIT_WIDTH_6_BITS  = 5,
    SPI_BIT_WIDTH_7_BITS  = 6,
    SPI_BIT_WIDTH_8_BITS  = 7,
    SPI_BIT_WIDTH_9_BITS  = 8,
    SPI_BIT_WIDTH_10_BITS = 9,
    SPI_BIT_WIDTH_11_BITS = 10,
    SPI_BIT_WIDTH_12_BITS = 11,
    SPI_BIT_WIDTH_13_BITS = 12,
    SPI_BIT_WIDTH_14_BITS = 13,
    SPI_BIT_WIDTH_15_BITS = 14,
    SPI_BIT_WIDTH_16_BITS = 15,
    SPI_BIT_WIDTH_32_BITS = 31,
} spi_bit_width_t;

/* Callback events, one byte. */
typedef enum FSP_ENUM_ONE_BYTE e_spi_event
{
    SPI_EVENT_TRANSFER_COMPLETE = 1,   ///< The last bit of a transfer has left the line
    SPI_EVENT_TRANSFER_ABORTED,        ///< A transfer was stopped before its end
    SPI_EVENT_ERR_MODE_FAULT,          ///< Mode fault
    SPI_EVENT_ERR_READ_OVERFLOW,       ///< A received word was not read in time
    SPI_EVENT_ERR_PARITY,              ///< Parity error
    SPI_EVENT_ERR_OVERRUN,             ///< Receive overrun
    SPI_EVENT_ERR_FRAMING,             ///< Framing error
    SPI_EVENT_ERR_MODE_UNDERRUN,       ///< Transmit underrun (slave)
} spi_event_t;

/* Argument record of the callback, valid during the call only. */
typedef struct st_spi_callback_args
{
    uint32_t     channel;              ///< Channel of the instance that calls back
    spi_event_t  event;                ///< What happened
    void const * p_context;            ///< Context of the configuration
} spi_callback_args_t;

/* Configuration of an SPI instance; the driver keeps a pointer to it while the instance is open. */
typedef struct st_spi_cfg
{
    uint8_t   channel;                 ///< Peripheral channel

    IRQn_Type rxi_irq;                 ///< Receive interrupt slot
    IRQn_Type txi_irq;                 ///< Transmit-data-empty interrupt slot
    IRQn_Type tei_irq;                 ///< Transmit-end interrupt slot
    IRQn_Type eri_irq;                 ///< Error interrupt slot
    uint8_t   rxi_ipl;                 ///< Receive interrupt priority
    uint8_t   txi_ipl;                 ///< Transmit-data-empty interrupt priority
    uint8_t   tei_ipl;                 ///< Transmit-end interrupt priority
    uint8_t   eri_ipl;                 ///< Error interrupt priority

    spi_mode_t         operating_mode; ///< Master or slave
    spi_clk_phase_t    clk_phase;      ///< Clock phase
    spi_clk_polarity_t clk_polarity;   ///< Clock polarity
    spi_mode_fault_t   mode_fault;     ///< Mode fault detection
    spi_bit_order_t    bit_order;      ///< Bit order

    transfer_instance_t const * p_transfer_tx; ///< Transfer unit that feeds the transmitter, or NULL
    transfer_instance_t const * p_transfer_rx; ///< Transfer unit that drains the receiver, or NULL

    void (* p_callback)(spi_callback_args_t * p_args); ///< Called from the driver's interrupts
    void const * p_context;            ///< Passed back in every callback
    void const * p_extend;             ///< Driver extension
} spi_cfg_t;

typedef void spi_ctrl_t;

/* Operation table of an SPI driver. */
typedef struct st_spi_api
{
    fsp_err_t (* open)(spi_ctrl_t * p_ctrl, spi_cfg_t const * const p_cfg);
    fsp_err_t (* read)(spi_ctrl_t * const p_ctrl, void * p_dest, uint32_t const length,
                       spi_bit_width_t const bit_width);
    fsp_err_t (* write)(spi_ctrl_t * const p_ctrl, void const * p_src, uint32_t const length,
                        spi_bit_width_t const bit_width);
    fsp_err_t (* writeRead)(spi_ctrl_t * const p_ctrl, void const * p_src, void * p_dest, uint32_t const length,
                            spi_bit_width_t const bit_width);
    fsp_err_t (* callbackSet)(spi_ctrl_t * const p_ctrl, void (* p_callback)(spi_callback_args_t *),
                              void const * const p_context, spi_callback_args_t * const p_callback_memory);
    fsp_err_t (* close)(spi_ctrl_t * const p_ctrl);
} spi_api_t;

/* Instance record: control block, configuration and operation table. */
typedef struct st_spi_instance
{
    spi_ctrl_t      * p_ctrl;
    spi_cfg_t const * p_cfg;
    spi_api_t const * p_api;
} spi_instance_t;

FSP_CPP_FOOTER

#endif
