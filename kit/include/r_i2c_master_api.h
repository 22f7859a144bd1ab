/* I2C master interface: events, rates and address modes, configuration and the operation table of an
 * I2C master driver. */
#ifndef R_I2C_MASTER_API_H
#define R_I2C_MASTER_API_H

#include "bsp_api.h"
#include "r_transfer_api.h"

FSP_CPP_HEADER

/* Bus rate class of the configuration (the divider setting itself is in the driver's extension). */
typedef enum e_i2c_master_rate
{
    I2C_MASTER_RATE_STANDARD = 100000, ///< Up to 100 kbit/s
    I2C_MASTER_RATE_FAST     = 400000, ///< Up to 400 kbit/s
    I2C_MASTER_RATE_FASTPLUS = 1000000 ///< Up to 1 Mbit/s
} i2c_master_rate_t;

/* Width of the slave address. */
typedef enum e_i2c_master_addr_mode
{
    I2C_MASTER_ADDR_MODE_7BIT  = 1,
    I2C_MASTER_ADDR_MODE_10BIT = 2,
} i2c_master_addr_mode_t;

/* Callback events. */
typedef enum FSP_ENUM_ONE_BYTE e_i2c_master_event
{
    I2C_MASTER_EVENT_ABORTED     = 1, ///< The transfer ended early: a byte was not acknowledged
    I2C_MASTER_EVENT_RX_COMPLETE = 2, ///< A read is complete
    I2C_MASTER_EVENT_TX_COMPLETE = 3, ///< A write is complete
} i2c_master_event_t;

/* Argument record of the callback, valid during the call only. */
typedef struct st_i2c_master_callback_args
{
    void const       * p_context;      ///< Context of the configuration
    i2c_master_event_t event;          ///< What happened
} i2c_master_callback_args_t;

/* Status of an instance. */
typedef struct st_i2c_master_status
{
    bool open;                         ///< The instance is open
} i2c_master_status_t;

/* Configuration of an I2C master instance; the driver keeps a pointer to it while the instance is open. */
typedef struct st_i2c_master_cfg
{
    uint8_t                channel;    ///< Peripheral channel
    i2c_master_rate_t      rate;       ///< Bus rate class
    uint32_t               slave;      ///< Address of the slave the transfers go to
    i2c_master_addr_mode_t addr_mode;  ///< Width of that address
    uint8_t                ipl;        ///< Priority of the driver's interrupts
    IRQn_Type              rxi_irq;    ///< Receive interrupt slot, FSP_INVALID_VECTOR for none
    IRQn_Type              txi_irq;    ///< Transmit interrupt slot
    IRQn_Type              tei_irq;    ///< Transmit-end interrupt slot
    IRQn_Type              eri_irq;    ///< Error interrupt slot, FSP_INVALID_VECTOR for none

    transfer_instance_t const * p_transfer_tx; ///< Transfer unit for transmission, or NULL
    transfer_instance_t const * p_transfer_rx; ///< Transfer unit for reception, or NULL

    void (* p_callback)(i2c_master_callback_args_t * p_args); ///< Called from the driver's interrupts
    void const * p_context;            ///< Passed back in every callback
    void const * p_extend;             ///< Driver extension
} i2c_master_cfg_t;

typedef void i2c_master_ctrl_t;

/* Operation table of an I2C master driver. */
typedef struct st_i2c_master_api
{
    fsp_err_t (* open)(i2c_master_ctrl_t * const p_ctrl, i2c_master_cfg_t const * const p_cfg);
    fsp_err_t (* read)(i2c_master_ctrl_t * const p_ctrl, uint8_t * const p_dest, uint32_t const bytes,
                       bool const restart);
    fsp_err_t (* write)(i2c_master_ctrl_t * const p_ctrl, uint8_t * const p_src, uint32_t const bytes,
                        bool const restart);
    fsp_err_t (* abort)(i2c_master_ctrl_t * const p_ctrl);
    fsp_err_t (* slaveAddressSet)(i2c_master_ctrl_t * const p_ctrl, uint32_t const slave,
                                  i2c_master_addr_mode_t const addr_mode);
    fsp_err_t (* callbackSet)(i2c_master_ctrl_t * const p_ctrl, void (* p_callback)(i2c_master_callback_args_t *),
                              void const * const p_context, i2c_master_callback_args_t * const p_callback_memory);
    fsp_err_t (* statusGet)(i2c_master_ctrl_t * const p_ctrl, i2c_master_status_t * p_status);
    fsp_err_t (* close)(i2c_master_ctrl_t * const p_ctrl);
} i2c_master_api_t;

/* Instance record: control block, configuration and operation table. */
typedef struct st_i2c_master_instance
{
    i2c_master_ctrl_t      * p_ctrl;
    i2c_master_cfg_t const * p_cfg;
    i2c_master_api_t const * p_api;
} i2c_master_instance_t;

FSP_CPP_FOOTER

#endif
