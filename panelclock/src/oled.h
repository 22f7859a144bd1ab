/* Panel driver: a 128 x 64 monochrome OLED panel with an SSD1306-class controller on I2C (SCI3, address
 * 0x3C). It only writes: one complete I2C transfer per byte for the panel (control byte, payload byte),
 * waited for before the next. No frame buffer: every pixel column goes to the panel as it is drawn.
 * x is a pixel column (0..127), y a page of 8 pixel rows (0..7). */
#ifndef OLED_H_
#define OLED_H_

#include <stdint.h>
#include "hal_data.h"

/* Handshake with the I2C callback, defined by the application (src/hal_entry.c). */
extern volatile i2c_master_event_t i2c_event;
extern volatile int32_t timeout_ms;
extern fsp_err_t err;

void WriteCmd(void);
void OLED_WR_CMD(uint8_t cmd);
void OLED_WR_DATA(uint8_t data);
void OLED_Set_Pos(uint8_t x, uint8_t y);
void OLED_Clear(void);
void OLED_ShowChar(uint8_t x, uint8_t y, uint8_t chr, uint8_t Char_Size);
void OLED_ShowNum(uint8_t x, uint8_t y, unsigned int num, uint8_t len, uint8_t size2);
void OLED_ShowString(uint8_t x, uint8_t y, uint8_t * chr, uint8_t Char_Size);
void OLED_ShowCHinese(uint8_t x, uint8_t y, uint8_t no);

#endif /* OLED_H_ */
