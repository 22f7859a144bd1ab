/* Generated configuration of the program's instances. */
#ifndef HAL_DATA_H_
#define HAL_DATA_H_

#include <stdint.h>
#include "bsp_api.h"
#include "common_data.h"
#include "vector_data.h"
#include "r_sci_uart.h"
#include "r_uart_api.h"

FSP_CPP_HEADER

/* Console UART on SCI9, 115200 baud 8N1. */
extern const uart_instance_t g_uart0;
extern sci_uart_instance_ctrl_t g_uart0_ctrl;
extern const uart_cfg_t g_uart0_cfg;
extern const sci_uart_extended_cfg_t g_uart0_cfg_extend;
extern baud_setting_t g_uart0_baud_setting;

void user_uart_callback(uart_callback_args_t * p_args);

FSP_CPP_FOOTER

#endif
