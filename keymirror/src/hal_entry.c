/* keymirror: two input pins copied, inverted and crossed, to two LED pins as fast as the loop runs. */
#include "hal_data.h"

bsp_io_level_t p_port_value_port_005;
bsp_io_level_t p_port_value_port_006;

void hal_entry(void)
{
    while (1)
    {
        R_IOPORT_PinRead(&g_ioport_ctrl, BSP_IO_PORT_00_PIN_05, &p_port_value_port_005);
        if (BSP_IO_LEVEL_HIGH == p_port_value_port_005)
        {
            R_IOPORT_PinWrite(&g_ioport_ctrl, BSP_IO_PORT_04_PIN_05, BSP_IO_LEVEL_LOW);
        }
        else
        {
            R_IOPORT_PinWrite(&g_ioport_ctrl, BSP_IO_PORT_04_PIN_05, BSP_IO_LEVEL_HIGH);
        }

        R_IOPORT_PinRead(&g_ioport_ctrl, BSP_IO_PORT_00_PIN_06, &p_port_value_port_006);
        if (BSP_IO_LEVEL_HIGH == p_port_value_port_006)
        {
            R_IOPORT_PinWrite(&g_ioport_ctrl, BSP_IO_PORT_04_PIN_04, BSP_IO_LEVEL_LOW);
        }
        else
        {
            R_IOPORT_PinWrite(&g_ioport_ctrl, BSP_IO_PORT_04_PIN_04, BSP_IO_LEVEL_HIGH);
        }
    }
}
