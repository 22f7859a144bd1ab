/* radiobridge: joins the PC console (SCI9, 115200 baud 8N1) to a DA14531 BLE module that speaks AT commands
 * (SCI0 on PMOD2). At start it finds the module's rate (38400, then 115200) with "AT?", asks it seven identity
 * and parameter questions and dumps each answer in hexadecimal and as text. Then console lines go to the
 * module with CR LF appended, lines beginning with "!" run as local commands, what the module sends is dumped
 * in bursts gathered over 30 ms (and echoed back on request while a phone is connected), and a status line
 * with the rate, the connection input and the error and loss counters comes about once a second.
 *
 * Transport: each link's receive interrupt pushes every byte into a ring of its own that only the main loop
 * empties; every write waits for its transmit-end report, for at most 1000 ms, so a buffer handed to the
 * driver is never touched while it sends. The module link's configuration is a copy of the console's with its
 * channel, slots, callback and rate record changed; the driver keeps pointers to it, so it is static.
 */
#include <stdio.h>
#include <string.h>
#include "hal_data.h"

#define RING_SIZE       (1024U)
#define RING_MASK       (0x3FFU)
#define SEND_WAIT_MS    (1000U)
#define LINE_MAX        (238U)
#define STATUS_EVERY    (1000U)
#define BURST_WINDOW_MS (30U)

/* A receive ring: one writer of head and lost (the link's callback), one writer of tail (the main loop).
 * It holds at most 1023 bytes: full when head is one behind tail. */
typedef struct
{
    volatile uint16_t head;
    volatile uint16_t tail;
    volatile uint32_t lost;
    uint8_t           data[RING_SIZE];
} rx_queue_t;

rx_queue_t pc_rx;
rx_queue_t ble_rx;

/* Set by a link's callback at the end of a transmission; cleared by the sender before each write. */
volatile bool pc_tx_done;
volatile bool ble_tx_done;

/* Single receive error events of each link; never reset. */
volatile uint32_t pc_errors;
volatile uint32_t ble_errors;

/* Module bytes that a gathering window could not keep; main loop only. */
uint32_t ble_window_lost;

/* The module link, built at run time. */
sci_uart_instance_ctrl_t ble_ctrl;
uart_cfg_t               ble_cfg;
sci_uart_extended_cfg_t  ble_ext;
baud_setting_t           ble_baud;

/* The rate the last probe found the module at, 38400 after a failed probe, 0 before the first. */
uint32_t selected_baud;

/* Bursts from the module are sent back to it (while P414 shows a connection). */
bool echo_enabled;

void ble_uart_callback(uart_callback_args_t * p_args);

/* The rates the probe tries, in order. */
static const uint32_t speeds[] = {38400U, 115200U};

/* The identity and parameter queries, in the order they are asked. */
static const char * const queries[] =
{
    "AT+VER?\r\n",
    "AT+NAME?\r\n",
    "AT+MAC?\r\n",
    "AT+BAUD?\r\n",
    "AT+TX_POWER?\r\n",
    "AT+ADV_PARAM?\r\n",
    "AT+CON_PARAM?\r\n",
};

/* The module's control and data pins, configured in this order once the console is open. */
static const struct
{
    bsp_io_port_pin_t pin;
    uint32_t          cfg;
} ble_pins[] =
{
    { BSP_IO_PORT_04_PIN_12, (uint32_t) IOPORT_CFG_PORT_DIRECTION_OUTPUT | (uint32_t) IOPORT_CFG_PORT_OUTPUT_HIGH },
    { BSP_IO_PORT_06_PIN_09, (uint32_t) IOPORT_CFG_PORT_DIRECTION_OUTPUT | (uint32_t) IOPORT_CFG_PORT_OUTPUT_HIGH },
    { BSP_IO_PORT_04_PIN_14, (uint32_t) IOPORT_CFG_PORT_DIRECTION_INPUT },
    { BSP_IO_PORT_04_PIN_13, (uint32_t) IOPORT_CFG_PORT_DIRECTION_INPUT },
    { BSP_IO_PORT_04_PIN_11, (uint32_t) IOPORT_CFG_PERIPHERAL_PIN | (uint32_t) IOPORT_PERIPHERAL_SCI0_2_4_6_8 },
    { BSP_IO_PORT_04_PIN_10, (uint32_t) IOPORT_CFG_PERIPHERAL_PIN | (uint32_t) IOPORT_PERIPHERAL_SCI0_2_4_6_8 },
};

/* Callback side of a ring: a byte that finds the ring full is dropped and counted. */
static void push(rx_queue_t * p_ring, uint8_t byte)
{
    uint16_t next = (uint16_t) ((p_ring->head + 1U) & RING_MASK);

    if (next == p_ring->tail)
    {
        p_ring->lost++;
        return;
    }

    p_ring->data[p_ring->head] = byte;

    /* The byte is in its slot before the index that hands it to the main loop. */
    __DMB();
    p_ring->head = next;
}

/* Main-loop side of a ring: the oldest byte, or false when the ring is empty. */
static bool pop(rx_queue_t * p_ring, uint8_t * p_byte)
{
    uint16_t tail = p_ring->tail;

    if (tail == p_ring->head)
    {
        return false;
    }

    *p_byte      = p_ring->data[tail];
    p_ring->tail = (uint16_t) ((tail + 1U) & RING_MASK);

    return true;
}

/* What both links' callbacks do, each on its own ring, flag and counter. Only a single error flag counts: two
 * together, or a break, leave the counter as it is. */
static void link_event(uart_callback_args_t * p_args, rx_queue_t * p_ring, volatile bool * p_done,
                       volatile uint32_t * p_errors)
{
    switch (p_args->event)
    {
        case UART_EVENT_TX_COMPLETE:
        {
            *p_done = true;
            break;
        }

        case UART_EVENT_RX_CHAR:
        {
            push(p_ring, (uint8_t) (p_args->data & 0xFFU));
            break;
        }

        case UART_EVENT_ERR_PARITY:
        case UART_EVENT_ERR_FRAMING:
        case UART_EVENT_ERR_OVERFLOW:
        {
            (*p_errors)++;
            break;
        }

        default:
        {
            break;
        }
    }
}

void user_uart_callback(uart_callback_args_t * p_args)
{
    link_event(p_args, &pc_rx, &pc_tx_done, &pc_errors);
}

void ble_uart_callback(uart_callback_args_t * p_args)
{
    link_event(p_args, &ble_rx, &ble_tx_done, &ble_errors);
}

/* Writes the data on a link and waits up to 1000 ms for its transmit-end report; without it the write is
 * aborted. Either way the transmission is over on return. True when it completed. */
static bool transmit(sci_uart_instance_ctrl_t * p_ctrl, volatile bool * p_done, uint8_t const * p_data,
                     uint32_t length)
{
    uint32_t waited;

    if (0U == length)
    {
        return true;
    }

    *p_done = false;

    if (FSP_SUCCESS != R_SCI_UART_Write(p_ctrl, p_data, length))
    {
        return false;
    }

    for (waited = 0U; waited < SEND_WAIT_MS; waited++)
    {
        if (*p_done)
        {
            return true;
        }

        R_BSP_SoftwareDelay(1, BSP_DELAY_UNITS_MILLISECONDS);
    }

    (void) R_SCI_UART_Abort(p_ctrl, UART_DIR_TX);

    return false;
}

/* Prints a text on the console. A failure has nowhere to be reported. */
static void log_text(char const * p_text)
{
    (void) transmit(&g_uart0_ctrl, &pc_tx_done, (uint8_t const *) p_text, (uint32_t) strlen(p_text));
}

/* Sends data to the module; a failed send is reported on the console. */
static bool ble_send(uint8_t const * p_data, uint32_t length)
{
    bool sent = transmit(&ble_ctrl, &ble_tx_done, p_data, length);

    if (!sent)
    {
        log_text("[ERROR] BLE TX failed or timed out\r\n");
    }

    return sent;
}

/* Gathers module bytes for a fixed number of one-millisecond polls into a buffer that keeps capacity - 1 of
 * them and a NUL; the rest are counted in ble_window_lost. Returns the bytes kept. */
static uint32_t receive_window(uint8_t * p_buffer, uint32_t capacity, uint32_t wait_ms)
{
    uint32_t used = 0U;
    uint32_t poll;
    uint8_t  byte;

    for (poll = 0U; poll < wait_ms; poll++)
    {
        while (pop(&ble_rx, &byte))
        {
            if ((used + 1U) < capacity)
            {
                p_buffer[used] = byte;
                used++;
            }
            else
            {
                ble_window_lost++;
            }
        }

        R_BSP_SoftwareDelay(1, BSP_DELAY_UNITS_MILLISECONDS);
    }

    p_buffer[used] = 0U;

    return used;
}

/* Puts the module link at a nominal rate; true when it runs at it. */
static bool baud_set(uint32_t rate)
{
    if (FSP_SUCCESS != R_SCI_UART_BaudCalculate(rate, false, 5000U, &ble_baud))
    {
        return false;
    }

    return FSP_SUCCESS == R_SCI_UART_BaudSet(&ble_ctrl, &ble_baud);
}

/* Dumps module bytes on the console: a line of hexadecimal pairs, then a line of the printable ones. */
static void log_bytes(uint8_t const * p_data, uint32_t length)
{
    char     text[96];
    uint32_t i;

    log_text("[BLE RX HEX] ");

    for (i = 0U; i < length; i++)
    {
        (void) snprintf(text, sizeof(text), "%02X ", (unsigned int) p_data[i]);
        log_text(text);
    }

    log_text("\r\n[BLE RX TXT] ");

    for (i = 0U; i < length; i++)
    {
        text[0] = ((p_data[i] >= 0x20U) && (p_data[i] <= 0x7EU)) ? (char) p_data[i] : '.';
        text[1] = '\0';
        log_text(text);
    }

    log_text("\r\n");
}

/* An answer to "AT?": the reply, up to its first NUL, holds "AT" and a line end, or is "AT" alone. */
static bool is_at_reply(char const * p_reply)
{
    return (NULL != strstr(p_reply, "AT\r")) || (NULL != strstr(p_reply, "AT\n")) || (0 == strcmp(p_reply, "AT"));
}

/* Finds the module's rate and dumps its answers to the seven queries. Without an answer at any rate the link
 * goes back to 38400 and the user is told what to check. */
static bool probe(void)
{
    uint8_t  reply[512];
    char     line[96];
    uint32_t s;
    uint32_t q;
    uint32_t attempt;
    uint32_t n;

    for (s = 0U; s < (sizeof(speeds) / sizeof(speeds[0])); s++)
    {
        if (!baud_set(speeds[s]))
        {
            continue;
        }

        /* Whatever the module sent before is thrown away. */
        (void) receive_window(reply, sizeof(reply), 50U);

        (void) snprintf(line, sizeof(line), "[PROBE] baud=%lu\r\n", (unsigned long) speeds[s]);
        log_text(line);

        for (attempt = 0U; attempt < 2U; attempt++)
        {
            (void) ble_send((uint8_t const *) "AT?\r\n", 5U);
            n = receive_window(reply, sizeof(reply), 600U);
            log_bytes(reply, n);

            if (is_at_reply((char const *) reply))
            {
                selected_baud = speeds[s];
                log_text("[PROBE PASS] Module AT response detected\r\n");

                for (q = 0U; q < (sizeof(queries) / sizeof(queries[0])); q++)
                {
                    log_text("[QUERY] ");
                    log_text(queries[q]);
                    (void) ble_send((uint8_t const *) queries[q], (uint32_t) strlen(queries[q]));
                    n = receive_window(reply, sizeof(reply), 450U);
                    log_bytes(reply, n);
                }

                return true;
            }
        }
    }

    selected_baud = 38400U;
    (void) baud_set(38400U);
    log_text("[PROBE FAIL] Check PMOD2, power, LPR and RESET. Use !probe to retry.\r\n");

    return false;
}

/* Prints the rate, the connection input, the echo switch and the error and loss counters. */
static void status(void)
{
    char           text[180];
    bsp_io_level_t level = BSP_IO_LEVEL_LOW;

    (void) R_IOPORT_PinRead(&g_ioport_ctrl, BSP_IO_PORT_04_PIN_14, &level);
    (void) snprintf(text, sizeof(text),
                    "[STATUS] baud=%lu connect=%u echo=%u ble_errors=%lu ble_lost=%lu pc_errors=%lu pc_lost=%lu\r\n",
                    (unsigned long) selected_baud, (unsigned int) level, (unsigned int) (echo_enabled ? 1U : 0U),
                    (unsigned long) ble_errors, (unsigned long) (uint32_t) (ble_rx.lost + ble_window_lost),
                    (unsigned long) pc_errors, (unsigned long) pc_rx.lost);
    log_text(text);
}

/* Runs one complete console line: a local command, or text for the module with CR LF appended. The line's
 * buffer has room for the two after its last character. */
static void pc_command(char * p_line)
{
    uint32_t length;

    if (0 == strcmp(p_line, "!status"))
    {
        status();
    }
    else if (0 == strcmp(p_line, "!probe"))
    {
        (void) probe();
    }
    else if (0 == strcmp(p_line, "!echo on"))
    {
        echo_enabled = true;
        status();
    }
    else if (0 == strcmp(p_line, "!echo off"))
    {
        echo_enabled = false;
        status();
    }
    else if (0 == strncmp(p_line, "!send ", 6))
    {
        /* The confirmation follows only a completed write: a failed one has printed its error. */
        if (ble_send((uint8_t const *) &p_line[6], (uint32_t) strlen(&p_line[6])))
        {
            log_text("[SEND] Payload sent to module\r\n");
        }
    }
    else if ('!' == p_line[0])
    {
        log_text("Commands: !status !probe !echo on !echo off !send TEXT\r\n");
    }
    else
    {
        length             = (uint32_t) strlen(p_line);
        p_line[length]      = '\r';
        p_line[length + 1U] = '\n';
        (void) ble_send((uint8_t const *) p_line, length + 2U);
    }
}

/* Configures the module's pins and opens the module link at 38400 baud; stops the program if it cannot. */
static void ble_link_open(void)
{
    fsp_err_t result = FSP_SUCCESS;
    fsp_err_t pin_result;
    uint32_t  i;

    /* Every pin is configured even after one failed. */
    for (i = 0U; i < (sizeof(ble_pins) / sizeof(ble_pins[0])); i++)
    {
        pin_result = R_IOPORT_PinCfg(&g_ioport_ctrl, ble_pins[i].pin, ble_pins[i].cfg);
        if (FSP_SUCCESS != pin_result)
        {
            result = pin_result;
        }
    }

    if (FSP_SUCCESS != result)
    {
        log_text("[FATAL] Pin config failed\r\n");
        while (1)
        {
            /* Stopped: the interrupts keep filling the rings. */
        }
    }

    ble_ext                = g_uart0_cfg_extend;
    ble_cfg                = g_uart0_cfg;
    ble_cfg.p_callback     = ble_uart_callback;
    ble_ext.p_baud_setting = &ble_baud;
    ble_cfg.rxi_irq        = VECTOR_NUMBER_SCI0_RXI;
    ble_cfg.txi_irq        = VECTOR_NUMBER_SCI0_TXI;
    ble_cfg.tei_irq        = VECTOR_NUMBER_SCI0_TEI;
    ble_cfg.eri_irq        = VECTOR_NUMBER_SCI0_ERI;
    ble_cfg.channel        = 0;
    ble_cfg.p_extend       = &ble_ext;

    if ((FSP_SUCCESS != R_SCI_UART_BaudCalculate(38400U, false, 5000U, &ble_baud)) ||
        (FSP_SUCCESS != R_SCI_UART_Open(&ble_ctrl, &ble_cfg)))
    {
        log_text("[FATAL] SCI0 open failed\r\n");
        while (1)
        {
            /* Stopped: the interrupts keep filling the rings. */
        }
    }
}

void hal_entry(void)
{
    char           pc_line[LINE_MAX + 4U];
    uint32_t       pc_used  = 0U;
    bool           dropping = false;
    uint32_t       ticks    = 0U;
    uint8_t        payload[192];
    bsp_io_level_t connected;
    uint8_t        c;
    uint32_t       n;

    if (FSP_SUCCESS != R_SCI_UART_Open(&g_uart0_ctrl, &g_uart0_cfg))
    {
        while (1)
        {
            /* No console: nothing can be reported. */
        }
    }

    log_text("\r\n=== radiobridge TEST v2 ===\r\nCONSOLE: SCI9 115200 8N1; BLE: SCI0 PMOD2\r\n");
    ble_link_open();

    /* Time for the module to come up. */
    R_BSP_SoftwareDelay(500, BSP_DELAY_UNITS_MILLISECONDS);

    (void) probe();
    status();
    log_text("[READY] PC line -> module; phone RX logged as HEX. !echo on enables BLE data echo.\r\n");

    while (1)
    {
        /* The console comes first: one typed byte per pass, with no delay, while any are waiting. */
        if (pop(&pc_rx, &c))
        {
            if ((0x0DU == c) || (0x0AU == c))
            {
                if (dropping)
                {
                    pc_used  = 0U;
                    dropping = false;
                }
                else if (pc_used > 0U)
                {
                    pc_line[pc_used] = '\0';
                    pc_command(pc_line);
                    pc_used = 0U;
                }
                else
                {
                    /* An empty line (the LF of a CR LF) is ignored. */
                }
            }
            else if (pc_used >= LINE_MAX)
            {
                /* Too long: the whole line is thrown away at its end. */
                dropping = true;
            }
            else if (!dropping)
            {
                pc_line[pc_used] = (char) c;
                pc_used++;
            }
            else
            {
                /* Discarding the rest of a line that was too long. */
            }

            continue;
        }

        if (ble_rx.head != ble_rx.tail)
        {
            n = receive_window(payload, sizeof(payload), BURST_WINDOW_MS);
            log_bytes(payload, n);

            connected = BSP_IO_LEVEL_LOW;
            (void) R_IOPORT_PinRead(&g_ioport_ctrl, BSP_IO_PORT_04_PIN_14, &connected);

            /* The buffer is NUL-terminated, so a one-byte burst never begins with "AT". */
            if (echo_enabled && (BSP_IO_LEVEL_HIGH == connected) && (n >= 1U) &&
                !(('A' == payload[0]) && ('T' == payload[1])))
            {
                if (ble_send(payload, n))
                {
                    log_text("[ECHO] Sent received payload back to BLE\r\n");
                }
            }
        }

        ticks++;
        R_BSP_SoftwareDelay(1, BSP_DELAY_UNITS_MILLISECONDS);

        if (ticks >= STATUS_EVERY)
        {
            ticks = 0U;
            status();
        }
    }
}
