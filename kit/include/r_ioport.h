/* I/O port driver. */
#ifndef R_IOPORT_H
#define R_IOPORT_H

#include "r_ioport_api.h"

/* Gives callers two routes to the same kind of port operations: direct R_IOPORT_ calls, or the
   constant operation table for code written against the generic interface. Either way the caller
   supplies the control block as the first argument. */
FSP_CPP_HEADER

/* Control block of the I/O port driver; zero until opened. */
typedef struct st_ioport_instance_ctrl
{
    uint32_t     open;
    void const * p_context;
} ioport_instance_ctrl_t;

extern const ioport_api_t g_ioport_on_ioport;

/* These signatures mirror the members of ioport_api_t, so the two must change together. */
fsp_err_t R_IOPORT_Open(ioport_ctrl_t * const p_ctrl, const ioport_cfg_t * p_cfg);
fsp_err_t R_IOPORT_Close(ioport_ctrl_t * const p_ctrl);
fsp_err_t R_IOPORT_PinsCfg(ioport_ctrl_t * const p_ctrl, const ioport_cfg_t * p_cfg);
fsp_err_t R_IOPORT_PinCfg(ioport_ctrl_t * const p_ctrl, bsp_io_port_pin_t pin, uint32_t cfg);
fsp_err_t R_IOPORT_PinRead(ioport_ctrl_t * const p_ctrl, bsp_io_port_pin_t pin, bsp_io_level_t * p_pin_value);
fsp_err_t R_IOPORT_PinWrite(ioport_ctrl_t * const p_ctrl, bsp_io_port_pin_t pin, bsp_io_level_t level);

FSP_CPP_FOOTER

#endif
