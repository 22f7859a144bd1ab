/* WS2812 chain driver: sixteen RGB LEDs on SCI4's transmit data line, one SPI byte per LED bit. */
#ifndef WS2812_H_
#define WS2812_H_

#include <stdint.h>
#include "hal_data.h"

/* LEDs on the chain. */
#define WS2812_LEDS          (16U)
/* Low bytes ahead of the pixel data: 60 x 8 bits of 160 ns hold the line low for the 76.8 us reset gap. */
#define WS2812_RESET_BYTES   (60U)
/* SPI bytes of one LED: 24 bits, green, red, blue, most significant bit first. */
#define WS2812_BYTES_PER_LED (24U)
/* A whole frame: the reset gap and the pixel area, sent by every show. */
#define WS2812_FRAME_BYTES   (WS2812_RESET_BYTES + WS2812_LEDS * WS2812_BYTES_PER_LED)

/* One LED bit as an SPI byte at 6.25 Mbit/s: 800 ns high for a 1, 320 ns high for a 0, each ending low. */
#define WS2812_BIT_1         (0xF8U)
#define WS2812_BIT_0         (0xC0U)

void ws2812Init(void);
void clear(void);
void setPixelColor(uint16_t n, uint8_t g, uint8_t r, uint8_t b);
void show(void);

#endif
