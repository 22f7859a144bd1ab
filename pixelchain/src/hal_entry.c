/* pixelchain: a start pause, then for ever a dim blue bar that grows by one LED every 50 ms along the
 * WS2812 chain and starts again. */
#include "hal_data.h"
#include "ws2812.h"

/* Called at the end of every frame; the chase has nothing to do then. */
void sci_spi_callback(spi_callback_args_t * p_args)
{
    FSP_PARAMETER_NOT_USED(p_args);
}

void hal_entry(void)
{
    ws2812Init();

    /* Start pause of 1.5 s. P207 belongs to SCI4 in the pin table, so these writes reach only its output
     * latch: the chain's data line stays low. */
    R_IOPORT_PinWrite(&g_ioport_ctrl, BSP_IO_PORT_02_PIN_07, BSP_IO_LEVEL_HIGH);
    R_BSP_SoftwareDelay(500, BSP_DELAY_UNITS_MILLISECONDS);
    R_IOPORT_PinWrite(&g_ioport_ctrl, BSP_IO_PORT_02_PIN_07, BSP_IO_LEVEL_LOW);
    R_BSP_SoftwareDelay(500, BSP_DELAY_UNITS_MILLISECONDS);
    R_IOPORT_PinWrite(&g_ioport_ctrl, BSP_IO_PORT_02_PIN_07, BSP_IO_LEVEL_HIGH);
    R_BSP_SoftwareDelay(500, BSP_DELAY_UNITS_MILLISECONDS);
    R_IOPORT_PinWrite(&g_ioport_ctrl, BSP_IO_PORT_02_PIN_07, BSP_IO_LEVEL_LOW);

    while (1)
    {
        /* Takes effect with the cycle's first show, which lights LED 0 alone again. */
        clear();

        for (uint16_t i = 0; i < WS2812_LEDS; i++)
        {
            /* Pure blue of brightness 4 to 19; the LEDs set earlier in the cycle stay lit. */
            setPixelColor(i, 0, 0, (uint8_t) (i + 4U));
            show();
            R_BSP_SoftwareDelay(50, BSP_DELAY_UNITS_MILLISECONDS);
        }
    }
}
