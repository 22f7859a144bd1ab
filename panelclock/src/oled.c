/* Panel driver: initialisation, clearing, positioning and drawing in two fonts and sixteen-pixel glyphs,
 * each panel byte sent as one I2C transfer and waited for. */
#include <assert.h>
#include "oled.h"
#include "oledfont.h"

#define OLED_CONTROL_COMMAND (0x00) /* Co = 0, D/C# = 0: the payload is a command byte */
#define OLED_CONTROL_DATA    (0x40) /* Co = 0, D/C# = 1: the payload is a display-data byte */
#define OLED_WAIT_POLLS      (100)  /* 1-microsecond polls a transfer may take */

#define F6X8_ROWS  (sizeof(F6x8) / sizeof(F6x8[0]))
#define F8X16_GLYPHS (sizeof(F8X16) / 16U)
#define HZK_GLYPHS (sizeof(Hzk) / sizeof(Hzk[0]) / 2U)

/* The set-up of the panel, one command transfer per byte (arguments included), in this order. */
static const uint8_t CMD_Data[] =
{
    0xAE,       /* display off */
    0x00, 0x10, /* column start 0 (page addressing) */
    0x40,       /* display start line 0 */
    0xB0,       /* page 0 */
    0x81, 0xFF, /* contrast 255 */
    0xA1,       /* segment re-map: column 127 drives SEG0 */
    0xA6,       /* normal display */
    0xA8, 0x3F, /* multiplex ratio 64 */
    0xC8,       /* COM scan from COM63 down to COM0 */
    0xD3, 0x00, /* display offset 0 */
    0xD5, 0x80, /* display clock: divide ratio 1, oscillator 8 */
    0xD8, 0x05, /* as the panel's makers send it */
    0xD9, 0xF1, /* pre-charge: phase 1 one clock, phase 2 fifteen */
    0xDA, 0x12, /* COM pins: alternative configuration */
    0xD8, 0x30, /* as the panel's makers send it */
    0x8D, 0x14, /* charge pump on */
    0xAF,       /* display on */
};

/* One byte to the panel: address, control byte, payload, ended by a repeated start. Waits for the
 * callback's completion for at most OLED_WAIT_POLLS polls; an abort or no answer at all halts an attached
 * debugger, and the driver then carries on as if the byte had gone. */
static void oled_transfer (uint8_t control, uint8_t payload)
{
    uint8_t ii[2] = {control, payload};

    err = R_SCI_I2C_Write(&g_i2c0_ctrl, ii, 2, true);
    assert(FSP_SUCCESS == err);

    while ((I2C_MASTER_EVENT_TX_COMPLETE != i2c_event) && (timeout_ms > 0))
    {
        R_BSP_SoftwareDelay(1U, BSP_DELAY_UNITS_MICROSECONDS);
        timeout_ms--;
    }

    if (I2C_MASTER_EVENT_ABORTED == i2c_event)
    {
        __BKPT(0);
    }

    i2c_event  = I2C_MASTER_EVENT_ABORTED;
    timeout_ms = OLED_WAIT_POLLS;
}

void WriteCmd (void)
{
    for (uint32_t i = 0; i < sizeof(CMD_Data); i++)
    {
        oled_transfer(OLED_CONTROL_COMMAND, CMD_Data[i]);
    }
}

void OLED_WR_CMD (uint8_t cmd)
{
    oled_transfer(OLED_CONTROL_COMMAND, cmd);
}

void OLED_WR_DATA (uint8_t data)
{
    oled_transfer(OLED_CONTROL_DATA, data);
}

void OLED_Set_Pos (uint8_t x, uint8_t y)
{
    OLED_WR_CMD((uint8_t) (0xB0 + y));
    OLED_WR_CMD((uint8_t) (0x10 | (x >> 4)));
    OLED_WR_CMD((uint8_t) (x & 0x0F));
}

void OLED_Clear (void)
{
    for (uint8_t page = 0; page < 8; page++)
    {
        OLED_WR_CMD((uint8_t) (0xB0 + page));
        OLED_WR_CMD(0x00);
        OLED_WR_CMD(0x10);
        for (uint8_t column = 0; column < 128; column++)
        {
            OLED_WR_DATA(0);
        }
    }
}

/* A character outside a font's table is drawn as a blank of the same size (the table's space), so that
 * no drawing reads beyond the table. */
void OLED_ShowChar (uint8_t x, uint8_t y, uint8_t chr, uint8_t Char_Size)
{
    uint8_t c = (uint8_t) (chr - ' ');

    if (x > 127)
    {
        x = 0;
        y = (uint8_t) (y + 2);
    }

    if (16 == Char_Size)
    {
        if (c >= F8X16_GLYPHS)
        {
            c = 0;
        }
        OLED_Set_Pos(x, y);
        for (uint8_t i = 0; i < 8; i++)
        {
            OLED_WR_DATA(F8X16[c * 16U + i]);
        }
        OLED_Set_Pos(x, (uint8_t) (y + 1));
        for (uint8_t i = 0; i < 8; i++)
        {
            OLED_WR_DATA(F8X16[c * 16U + i + 8U]);
        }
    }
    else
    {
        if (c >= F6X8_ROWS)
        {
            c = 0;
        }
        OLED_Set_Pos(x, y);
        for (uint8_t i = 0; i < 6; i++)
        {
            OLED_WR_DATA(F6x8[c][i]);
        }
    }
}

/* Digit `place` of num, counted from 0 for the units. An unsigned 32-bit number has ten places; every
 * place above them is 0 (a power of ten computed past them would wrap, and from 10^32 on divide by 0). */
static uint8_t oled_digit (unsigned int num, uint8_t place)
{
    uint32_t power = 1;

    if (place > 9)
    {
        return 0;
    }
    while (place--)
    {
        power *= 10U;
    }

    return (uint8_t) ((num / power) % 10U);
}

void OLED_ShowNum (uint8_t x, uint8_t y, unsigned int num, uint8_t len, uint8_t size2)
{
    uint8_t enshow = 0;

    for (uint8_t t = 0; t < len; t++)
    {
        uint8_t digit = oled_digit(num, (uint8_t) (len - t - 1));
        if ((0 == enshow) && (t < (len - 1)))
        {
            if (0 == digit)
            {
                OLED_ShowChar(x, y, ' ', size2);
                x = (uint8_t) (x + size2 / 2);
                continue;
            }
            enshow = 1;
        }
        OLED_ShowChar(x, y, (uint8_t) (digit + '0'), size2);
        x = (uint8_t) (x + size2 / 2);
    }
}

void OLED_ShowString (uint8_t x, uint8_t y, uint8_t * chr, uint8_t Char_Size)
{
    uint8_t j = 0;

    while (chr[j] != '\0')
    {
        OLED_ShowChar(x, y, chr[j], Char_Size);
        x = (uint8_t) (x + 8);
        if (x > 120)
        {
            x = 0;
            y = (uint8_t) (y + 2);
        }
        j++;
    }
}

/* A glyph number outside the table is drawn as a blank 16 x 16 square. */
void OLED_ShowCHinese (uint8_t x, uint8_t y, uint8_t no)
{
    OLED_Set_Pos(x, y);
    for (uint8_t t = 0; t < 16; t++)
    {
        OLED_WR_DATA(no < HZK_GLYPHS ? Hzk[2 * no][t] : 0);
    }
    OLED_Set_Pos(x, (uint8_t) (y + 1));
    for (uint8_t t = 0; t < 16; t++)
    {
        OLED_WR_DATA(no < HZK_GLYPHS ? Hzk[2 * no + 1][t] : 0);
    }
}
