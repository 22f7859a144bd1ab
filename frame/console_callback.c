/* Console UART callback of the printing programs that do not receive: only the transmit-end report matters.
 * A program that also takes received bytes provides its own user_uart_callback instead of this file. */
#include "hal_data.h"

void user_uart_callback(uart_callback_args_t * p_args)
{
    /* Received bytes, the transmit-data-empty report and receive errors are dropped. */
    if (UART_EVENT_TX_COMPLETE == p_args->event)
    {
        uart_send_complete_flag = true;
    }
}
