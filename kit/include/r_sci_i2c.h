/* I2C master driver on the serial communication interface (SCI) in simple-I2C mode. */
#ifndef R_SCI_I2C_H
#define R_SCI_I2C_H

#include "r_i2c_master_api.h"

FSP_CPP_HEADER

/* Divider setting of the bus clock: PCLKA / (32 x 4^clk_divisor_value x (brr_value + 1)), scaled by
 * mddr_value / 256 when bitrate_modulation is on. */
typedef struct st_sci_i2c_clock_settings
{
    bool    bitrate_modulation;        ///< Bit-rate modulation on
    uint8_t brr_value;                 ///< Bit rate register
    uint8_t clk_divisor_value;         ///< Clock divider select
    uint8_t mddr_value;                ///< Modulation duty register, used only with modulation on
    uint8_t cycles_value;              ///< SDA output delay, in cycles of the undivided SCI clock
    uint8_t snfr_value;                ///< Noise filter sampling clock (0 switches the filter off)
} sci_i2c_clock_settings_t;

/* Extension of the I2C master configuration for this driver. */
typedef struct st_sci_i2c_extended_cfg
{
    sci_i2c_clock_settings_t clock_settings; ///< Divider setting applied at open
} sci_i2c_extended_cfg_t;

/* Control block of an instance: zero until opened, written only by the driver. */
typedef struct st_sci_i2c_instance_ctrl
{
    uint32_t open;                     ///< Marks the instance open
    i2c_master_cfg_t const * p_cfg;    ///< Configuration given at open
    uint32_t slave;                    ///< Address of the slave the transfers go to
    i2c_master_addr_mode_t addr_mode;  ///< Width of that address

    uint8_t * p_buff;                  ///< Buffer of the transfer in flight
    uint32_t  total;                   ///< Its byte count
    uint32_t  done;                    ///< Bytes of it moved so far
    uint8_t   phase;                   ///< Where the transfer in flight stands (the driver's own numbering)
    bool      read;                    ///< The transfer in flight is a read
    bool      restart;                 ///< It ends with a repeated start instead of a stop
    bool      restarted;               ///< The bus is held after a repeated start: the next transfer begins there

    void (* p_callback)(i2c_master_callback_args_t * p_args); ///< Current callback
    void const * p_context;                                   ///< Current callback context
    i2c_master_callback_args_t * p_callback_memory;           ///< Caller's record for the callback, or NULL
} sci_i2c_instance_ctrl_t;

/* Operation table of this driver. */
extern const i2c_master_api_t g_i2c_master_on_sci;

fsp_err_t R_SCI_I2C_Open(i2c_master_ctrl_t * const p_api_ctrl, i2c_master_cfg_t const * const p_cfg);
fsp_err_t R_SCI_I2C_Read(i2c_master_ctrl_t * const p_api_ctrl, uint8_t * const p_dest, uint32_t const bytes,
                         bool const restart);
fsp_err_t R_SCI_I2C_Write(i2c_master_ctrl_t * const p_api_ctrl, uint8_t * const p_src, uint32_t const bytes,
                          bool const restart);
fsp_err_t R_SCI_I2C_Abort(i2c_master_ctrl_t * const p_api_ctrl);
fsp_err_t R_SCI_I2C_SlaveAddressSet(i2c_master_ctrl_t * const p_api_ctrl, uint32_t const slave,
                                    i2c_master_addr_mode_t const addr_mode);
fsp_err_t R_SCI_I2C_CallbackSet(i2c_master_ctrl_t * const p_api_ctrl,
                                void (* p_callback)(i2c_master_callback_args_t *), void const * const p_context,
                                i2c_master_callback_args_t * const p_callback_memory);
fsp_err_t R_SCI_I2C_StatusGet(i2c_master_ctrl_t * const p_api_ctrl, i2c_master_status_t * p_status);
fsp_err_t R_SCI_I2C_Close(i2c_master_ctrl_t * const p_api_ctrl);

/* Interrupt handlers of the driver, named in the program's slot table. */
void sci_i2c_txi_isr(void);
void sci_i2c_tei_isr(void);
void sci_i2c_rxi_isr(void);

FSP_CPP_FOOTER

#endif
