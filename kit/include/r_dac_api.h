/* D/A converter interface: data format, configuration and the operation table of a converter driver. */
#ifndef R_DAC_API_H
#define R_DAC_API_H

#include "bsp_api.h"

FSP_CPP_HEADER

/* Where the code sits in the 16-bit data register. */
typedef enum e_dac_data_format
{
    DAC_DATA_FORMAT_FLUSH_RIGHT = 0,    ///< Bits 0-11
    DAC_DATA_FORMAT_FLUSH_LEFT  = 1,    ///< Bits 4-15
} dac_data_format_t;

/* Facts reported by the information operation. */
typedef struct st_dac_info
{
    uint8_t bit_width;                  ///< Resolution of the converter
} dac_info_t;

/* Configuration of a converter channel; the driver keeps a pointer to it while the instance is open. */
typedef struct st_dac_cfg
{
    uint8_t      channel;               ///< Converter channel
    bool         ad_da_synchronized;    ///< Conversions synchronised with the A/D converter
    void const * p_extend;              ///< Driver extension
} dac_cfg_t;

typedef void dac_ctrl_t;

/* Operation table of a converter driver. */
typedef struct st_dac_api
{
    fsp_err_t (* open)(dac_ctrl_t * const p_ctrl, dac_cfg_t const * const p_cfg);
    fsp_err_t (* write)(dac_ctrl_t * const p_ctrl, uint16_t value);
    fsp_err_t (* start)(dac_ctrl_t * const p_ctrl);
    fsp_err_t (* stop)(dac_ctrl_t * const p_ctrl);
    fsp_err_t (* close)(dac_ctrl_t * const p_ctrl);
} dac_api_t;

/* Instance record: control block, configuration and operation table. */
typedef struct st_dac_instance
{
    dac_ctrl_t      * p_ctrl;
    dac_cfg_t const * p_cfg;
    dac_api_t const * p_api;
} dac_instance_t;

FSP_CPP_FOOTER

#endif
