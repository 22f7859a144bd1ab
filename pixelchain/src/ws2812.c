/* WS2812 chain driver: the frame buffer, its edits, and the SPI write that sends it whole. */
#include "ws2812.h"

/* The frame as it goes out: the reset gap (zero from start-up on, never written) and one byte per LED bit.
 * The transfer unit reads it for 568.32 us after a show starts; edits wait until then. */
static uint8_t spidate[WS2812_FRAME_BYTES];

void ws2812Init(void)
{
    (void) R_SCI_SPI_Open(&g_spi0_ctrl, &g_spi0_cfg);
}

void clear(void)
{
    for (uint32_t i = WS2812_RESET_BYTES; i < WS2812_FRAME_BYTES; i++)
    {
        spidate[i] = WS2812_BIT_0;
    }
}

/* The byte of bit (7 - k) of a colour value. */
static uint8_t led_bit(uint8_t value, uint32_t k)
{
    return ((value >> (7U - k)) & 1U) ? WS2812_BIT_1 : WS2812_BIT_0;
}

void setPixelColor(uint16_t n, uint8_t g, uint8_t r, uint8_t b)
{
    if (n >= WS2812_LEDS)
    {
        return;
    }

    uint8_t * p_led = &spidate[WS2812_RESET_BYTES + WS2812_BYTES_PER_LED * n];
    for (uint32_t k = 0; k < 8U; k++)
    {
        p_led[k]       = led_bit(g, k);
        p_led[8U + k]  = led_bit(r, k);
        p_led[16U + k] = led_bit(b, k);
    }
}

void show(void)
{
    /* Refused while the previous frame is still going out; the chase's pace keeps that from happening. */
    (void) R_SCI_SPI_Write(&g_spi0_ctrl, spidate, WS2812_FRAME_BYTES, SPI_BIT_WIDTH_8_BITS);
    R_BSP_SoftwareDelay(80, BSP_DELAY_UNITS_MICROSECONDS);
}
