/* SPI driver on the serial communication interface (SCI) in simple-SPI mode. On this board the driver is
 * a master that transmits: Write sends a buffer, fed to the channel by the configuration's transmit
 * transfer unit (or by the transmit interrupt without one), and reports its end through the callback.
 * Receiving (Read, WriteRead) is not offered and answers FSP_ERR_UNSUPPORTED. */
#ifndef R_SCI_SPI_H
#define R_SCI_SPI_H

#include "r_spi_api.h"

FSP_CPP_HEADER

/* Bit clock divider: PCLKA / (4 x 4^cks x (brr + 1)); an mddr of 128 or more scales the rate by
 * mddr / 256 (bit-rate modulation), 0 leaves it off. */
typedef struct st_sci_spi_div_setting
{
    uint8_t brr;                       ///< Bit rate register
    uint8_t cks : 2;                   ///< Clock divider select
    uint8_t mddr;                      ///< Modulation duty, 0 for none
} sci_spi_div_setting_t;

/* Extension of the SPI configuration for this driver. */
typedef struct st_sci_spi_extended_cfg
{
    sci_spi_div_setting_t clk_div;     ///< Bit clock divider applied at open
} sci_spi_extended_cfg_t;

/* Control block of an instance: zero until opened, written only by the driver. */
typedef struct st_sci_spi_instance_ctrl
{
    uint32_t          open;            ///< Marks the instance open
    spi_cfg_t const * p_cfg;           ///< Configuration given at open
    uint8_t           channel;         ///< SCI channel in use

    uint8_t const * p_src;             ///< Next byte the transmit interrupt hands over (no transfer unit)
    uint32_t        tx_count;          ///< Bytes the transmit interrupt still has to hand over
    uint32_t        count;             ///< Bytes of the write in flight

    void (* p_callback)(spi_callback_args_t * p_args); ///< Current callback
    void const          * p_context;                   ///< Current callback context
    spi_callback_args_t * p_callback_memory;           ///< Caller's record for the callback, or NULL
} sci_spi_instance_ctrl_t;

/* Operation table of this driver. */
extern const spi_api_t g_spi_on_sci;

fsp_err_t R_SCI_SPI_Open(spi_ctrl_t * p_api_ctrl, spi_cfg_t const * const p_cfg);
fsp_err_t R_SCI_SPI_Read(spi_ctrl_t * const p_api_ctrl, void * p_dest, uint32_t const length,
                         spi_bit_width_t const bit_width);
fsp_err_t R_SCI_SPI_Write(spi_ctrl_t * const p_api_ctrl, void const * p_src, uint32_t const length,
                          spi_bit_width_t const bit_width);
fsp_err_t R_SCI_SPI_WriteRead(spi_ctrl_t * const p_api_ctrl, void const * p_src, void * p_dest,
                              uint32_t const length, spi_bit_width_t const bit_width);
fsp_err_t R_SCI_SPI_CallbackSet(spi_ctrl_t * const p_api_ctrl, void (* p_callback)(spi_callback_args_t *),
                                void const * const p_context, spi_callback_args_t * const p_callback_memory);
fsp_err_t R_SCI_SPI_Close(spi_ctrl_t * const p_api_ctrl);

/* Interrupt handlers of the driver, named in the program's slot table. */
void sci_spi_rxi_isr(void);
void sci_spi_txi_isr(void);
void sci_spi_tei_isr(void);
void sci_spi_eri_isr(void);

FSP_CPP_FOOTER

#endif
