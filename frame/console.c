/* Console channel of the printing programs: the C library's output hook hands each byte to the console UART
 * (g_uart0, SCI9) and waits for its transmit-end report before the next, so at most one byte is in flight. */
#include "hal_data.h"

/* Latest tested result of a kit call, the console sends included. */
fsp_err_t err = FSP_SUCCESS;

/* Set by the UART callback on UART_EVENT_TX_COMPLETE, cleared by the sender once it has seen it. */
volatile bool uart_send_complete_flag = false;

/* Sends the low-order byte of ch and returns ch once that byte has left the line. */
int __io_putchar(int ch)
{
    /* The driver reads the byte from here until the transmit-end report, so it stays in place until then. */
    uint8_t byte = (uint8_t) ch;

    err = R_SCI_UART_Write(&g_uart0_ctrl, &byte, 1);
    if (FSP_SUCCESS != err)
    {
        __BKPT(0);

        /* Resumed from the breakpoint: no transmission was started, so no report will come. The byte is given up. */
        return ch;
    }

    while (!uart_send_complete_flag)
    {
        /* Wait for the transmit-end report of this byte. */
    }

    uart_send_complete_flag = false;

    return ch;
}

/* Output hook of the C library: called with the buffered text at each newline and each time the buffer is full.
 * fd is ignored. The full size is always reported as written. */
int _write(int fd, char * pBuffer, int size)
{
    FSP_PARAMETER_NOT_USED(fd);

    if (size <= 0)
    {
        return size;
    }

    for (int i = 0; i < size; i++)
    {
        /* Each byte is read as a signed character; its low-order byte, 0x80 to 0xFF included, is what goes out. */
        __io_putchar((int) (signed char) pBuffer[i]);
    }

    return size;
}
