/* framedump: the bytes that arrive on the console are collected into a burst, and the burst is printed, its
 * length and then one line per byte, when the line has been idle for one second (from the timer's interrupt)
 * or at once after the byte 0xFF (from the main loop).
 *
 * Three contexts share the burst: the UART receive callback (priority 1) appends bytes, the timer callback
 * (priority 2) and the main loop dump. A dump prints through the console channel, which is not re-entrant and
 * waits for each byte's transmit-end interrupt; that works inside the timer handler because the UART is the
 * more urgent of the two. The rules that keep the burst consistent:
 *
 * - Nothing is stored beyond DataBuff. Once it holds DATA_BUFF_SIZE bytes, further bytes of the burst are only
 *   counted in rx_dropped; the dump reports that count in one extra line after the data lines, printed only
 *   when it is not zero.
 * - One dump at a time. dump_busy is set around every dump and both triggers test it. The timer can pre-empt a
 *   main-loop dump and then leaves the burst to it; the main loop never runs during a timer dump.
 * - Bytes that arrive while a dump prints are appended as usual. The dump reads the count again before every
 *   line, so those that arrive before its last line are printed in it. At the end the dump removes exactly the
 *   bytes it printed and moves any later ones to the front, where they start the next burst; this step runs
 *   with interrupts masked so the receive callback cannot append in the middle of it.
 */
#include <assert.h>
#include <stdio.h>
#include <string.h>
#include "hal_data.h"

#define DATA_BUFF_SIZE (5000)

/* Bytes of the current burst in order of arrival; zero beyond RxLine. */
uint8_t DataBuff[DATA_BUFF_SIZE];

/* Bytes stored in the current burst: the index of the next free entry. */
volatile int RxLine;

/* 1 while stored bytes wait for a dump. */
volatile int Rx_flag;

/* 1 when the byte 0xFF has arrived in the current burst. */
volatile int Rx_flag_finish;

/* Bytes that arrived while DataBuff was full: counted, not stored, reported by the next dump. */
volatile uint32_t rx_dropped;

/* True while a dump prints. */
volatile bool dump_busy;

void printf_usart(void);

/* Runs in the UART's interrupts (priority 1): transmit-end reports for the console channel and received bytes. */
void user_uart_callback(uart_callback_args_t * p_args)
{
    uint8_t byte;

    switch (p_args->event)
    {
        case UART_EVENT_TX_COMPLETE:
        {
            uart_send_complete_flag = true;
            break;
        }

        case UART_EVENT_RX_CHAR:
        {
            byte = (uint8_t) p_args->data;

            if (RxLine < DATA_BUFF_SIZE)
            {
                DataBuff[RxLine] = byte;

                /* The byte is in place before the count that makes it visible to a dump. */
                __DMB();
                RxLine++;
            }
            else
            {
                rx_dropped++;
            }

            /* A 0xFF ends the burst even when it could not be stored. */
            if (0xFF == byte)
            {
                Rx_flag_finish = 1;
            }

            Rx_flag = 1;

            /* Every byte restarts the idle second. */
            err = R_GPT_Reset(&g_timer0_ctrl);
            assert(FSP_SUCCESS == err);
            break;
        }

        default:
        {
            /* Receive errors and the transmit-data-empty report are ignored; a faulty frame stores no byte. */
            break;
        }
    }
}

/* Runs in the timer's cycle-end interrupt (priority 2), one second after the last received byte and then once a
 * second. A dump in progress in the main loop covers the burst: bytes that arrive before its last line are
 * printed in it, and later ones restart the timer, whose next cycle end dumps them. */
void timer0_callback(timer_callback_args_t * p_args)
{
    if ((TIMER_EVENT_CYCLE_END == p_args->event) && (1 == Rx_flag) && !dump_busy)
    {
        dump_busy = true;

        /* The dump leaves Rx_flag set only for bytes that arrived after its last line. */
        printf_usart();
        dump_busy = false;
    }
}

/* Prints the burst and removes the bytes printed from it. Called with dump_busy set. */
void printf_usart(void)
{
    int      i;
    int      pending;
    uint32_t dropped;

    printf("length=%d\r\n", RxLine);

    /* RxLine is read again before every line, so bytes that arrive meanwhile are printed too. */
    for (i = 0; i < RxLine; i++)
    {
        printf("data:[%d] = 0x%x\r\n", i, (unsigned int) DataBuff[i]);
    }

    /* i bytes are printed. Bytes that arrived after the last test of RxLine stay: they move to the front and
     * start the next burst, which then also needs its own end (the idle second, or a 0xFF among them). With
     * interrupts masked for the few microseconds this takes, well under the 86.4 us of one byte on the line,
     * no byte is lost: one that completes meanwhile waits in the receiver until the mask lifts. */
    __disable_irq();
    pending = RxLine - i;
    memmove(&DataBuff[0], &DataBuff[i], (size_t) pending);
    memset(&DataBuff[pending], 0, sizeof(DataBuff) - (size_t) pending);
    RxLine         = pending;
    Rx_flag        = (pending > 0) ? 1 : 0;
    Rx_flag_finish = (NULL != memchr(&DataBuff[0], 0xFF, (size_t) pending)) ? 1 : 0;
    dropped        = rx_dropped;
    rx_dropped     = 0U;
    __enable_irq();

    /* Bytes are dropped only while the buffer is full, so the count taken above holds every byte that was not
     * stored up to the clearing; after it there is room again, and later bytes are stored. */
    if (0U != dropped)
    {
        printf("dropped=%lu\r\n", (unsigned long) dropped);
    }
}

void hal_entry(void)
{
    err = R_SCI_UART_Open(&g_uart0_ctrl, &g_uart0_cfg);
    assert(FSP_SUCCESS == err);

    err = R_GPT_Open(&g_timer0_ctrl, &g_timer0_cfg);
    assert(FSP_SUCCESS == err);

    R_GPT_Start(&g_timer0_ctrl);

    while (1)
    {
        R_BSP_SoftwareDelay(1, BSP_DELAY_UNITS_MILLISECONDS);

        if ((1 == Rx_flag_finish) && !dump_busy)
        {
            dump_busy = true;

            /* Test again now that the timer leaves the burst alone: a timer dump that came just before may have
             * printed it already. */
            if (1 == Rx_flag_finish)
            {
                printf_usart();
            }

            dump_busy = false;
        }
    }
}
