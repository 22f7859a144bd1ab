/* Generated configuration of the program's instances. */
#ifndef HAL_DATA_H_
#define HAL_DATA_H_

#include <stdint.h>
#include "bsp_api.h"
#include "common_data.h"
#include "vector_data.h"
#include "r_dtc.h"
#include "r_transfer_api.h"
#include "r_sci_spi.h"
#include "r_spi_api.h"

FSP_CPP_HEADER

/* Transmit transfer unit of the SPI: activated by slot 1 (SCI4 TXI). */
extern const transfer_instance_t g_transfer0;
extern dtc_instance_ctrl_t g_transfer0_ctrl;
extern const transfer_cfg_t g_transfer0_cfg;
extern transfer_info_t g_transfer0_info;
extern const dtc_extended_cfg_t g_transfer0_cfg_extend;

/* Receive transfer unit of the SPI: activated by slot 0 (SCI4 RXI); unused by a write. */
extern const transfer_instance_t g_transfer1;
extern dtc_instance_ctrl_t g_transfer1_ctrl;
extern const transfer_cfg_t g_transfer1_cfg;
extern transfer_info_t g_transfer1_info;
extern const dtc_extended_cfg_t g_transfer1_cfg_extend;

/* SCI4 as a simple-SPI master at 6.25 Mbit/s: the WS2812 chain's data line. */
extern const spi_instance_t g_spi0;
extern sci_spi_instance_ctrl_t g_spi0_ctrl;
extern const spi_cfg_t g_spi0_cfg;
extern const sci_spi_extended_cfg_t g_spi0_cfg_extend;

void sci_spi_callback(spi_callback_args_t * p_args);

FSP_CPP_FOOTER

#endif
