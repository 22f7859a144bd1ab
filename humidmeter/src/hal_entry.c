/* humidmeter: polls an HS300x humidity and temperature sensor on I2C about nine times a second and
 * converts each reading into percent relative humidity (RH) and degrees Celsius (TEMP). */
#include "hal_data.h"

uint8_t buf[4];
float RH;
float TEMP;

void hal_entry(void)
{
    R_SCI_I2C_Open(&g_i2c0_ctrl, &g_i2c0_cfg);

    while (1)
    {
        /* The write naming the sensor is its measurement request. */
        buf[0] = 0;
        buf[1] = 0;
        buf[2] = 0;
        buf[3] = 0;
        R_SCI_I2C_Write(&g_i2c0_ctrl, buf, 4, false);
        R_BSP_SoftwareDelay(10, BSP_DELAY_UNITS_MILLISECONDS);

        /* The four bytes of the reading: status and humidity, then temperature. */
        R_SCI_I2C_Read(&g_i2c0_ctrl, buf, 4, false);
        R_BSP_SoftwareDelay(100, BSP_DELAY_UNITS_MILLISECONDS);

        uint16_t humidity = (uint16_t) ((((uint16_t) buf[0] << 8) & 0x3F00) + buf[1]);
        RH = ((float) humidity / 16383.0f) * 100.0f;

        uint16_t temperature = (uint16_t) ((((uint16_t) buf[2] << 8) + buf[3]) >> 2);
        TEMP = ((float) temperature / 16383.0f) * 165.0f - 40.0f;
    }
}

/* Transfers are timed by the delays above: the callback has nothing to do. */
void sci_i2c_master_callback(i2c_master_callback_args_t * p_args)
{
    (void) p_args;
}
