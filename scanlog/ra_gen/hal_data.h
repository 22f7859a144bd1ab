/* Generated configuration of the program's instances. */
#ifndef HAL_DATA_H_
#define HAL_DATA_H_

#include <stdint.h>
#include "bsp_api.h"
#include "common_data.h"
#include "vector_data.h"
#include "r_sci_uart.h"
#include "r_uart_api.h"
#include "r_adc.h"
#include "r_adc_api.h"
#include "r_dtc.h"
#include "r_transfer_api.h"

FSP_CPP_HEADER

/* Console UART on SCI9, 115200 baud 8N1. */
extern const uart_instance_t g_uart0;
extern sci_uart_instance_ctrl_t g_uart0_ctrl;
extern const uart_cfg_t g_uart0_cfg;
extern const sci_uart_extended_cfg_t g_uart0_cfg_extend;
extern baud_setting_t g_uart0_baud_setting;

void user_uart_callback(uart_callback_args_t * p_args);

/* Console channel of the printing programs (frame/console.c). */
extern fsp_err_t err;
extern volatile bool uart_send_complete_flag;
int __io_putchar(int ch);
int _write(int fd, char * pBuffer, int size);

/* A/D converter unit 0: single scans of channels 0 to 2, started by software. */
extern const adc_instance_t g_adc0;
extern adc_instance_ctrl_t g_adc0_ctrl;
extern const adc_cfg_t g_adc0_cfg;
extern const adc_extended_cfg_t g_adc0_cfg_extend;
extern const adc_channel_cfg_t g_adc0_channel_cfg;

void adc_callback(adc_callback_args_t * p_args);

/* Transfer unit on the data transfer controller, activated by the ADC's scan end (slot 0). */
extern const transfer_instance_t g_transfer0;
extern dtc_instance_ctrl_t g_transfer0_ctrl;
extern const transfer_cfg_t g_transfer0_cfg;
extern const dtc_extended_cfg_t g_transfer0_cfg_extend;
extern transfer_info_t g_transfer0_info;

FSP_CPP_FOOTER

#endif
