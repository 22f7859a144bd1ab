/* greeter: two fixed greetings handed straight to the UART driver, then an integer, a floating-point value and
 * a string printed through the C library once a second. */
#include <assert.h>
#include <stdio.h>
#include <string.h>
#include "hal_data.h"

/* Holds the second greeting while the driver sends it. */
unsigned char send_buff[100];

/* One driver write of a whole text; the text stays untouched until its transmit-end report. */
static void greeting_send(uint8_t const * p_text, uint32_t bytes)
{
    err = R_SCI_UART_Write(&g_uart0_ctrl, p_text, bytes);
    if (FSP_SUCCESS != err)
    {
        __BKPT(0);

        /* Resumed from the breakpoint: nothing was sent, so no report will come. Go on without it. */
        return;
    }

    while (!uart_send_complete_flag)
    {
        /* Wait for the transmit-end report of the last byte. */
    }

    uart_send_complete_flag = false;
}

void hal_entry(void)
{
    unsigned char buff[12] = "RA E2STUDIO";
    uint8_t       buff_len = (uint8_t) (sizeof(buff) - 1U); /* the terminating zero is not sent */
    uint8_t       len;
    int           int_i     = 55;
    float         float_i   = 66.2f;
    char          char_i[15] = "hello e2studio";

    err = R_SCI_UART_Open(&g_uart0_ctrl, &g_uart0_cfg);
    assert(FSP_SUCCESS == err);

    /* First greeting, without a line end of its own: the second one begins with it. */
    greeting_send(buff, buff_len);

    strcpy((char *) send_buff, "\nHello World!.\n");
    len = (uint8_t) strlen((char *) send_buff);
    greeting_send(send_buff, len);

    while (1)
    {
        printf("int_i=%d\n", int_i);
        printf("float_i=%.2f\n", (double) float_i);
        printf("char_i='%s'\n", char_i);
        R_BSP_SoftwareDelay(1000, BSP_DELAY_UNITS_MILLISECONDS);
    }
}
