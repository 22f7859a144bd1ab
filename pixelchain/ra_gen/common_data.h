/* Generated configuration shared by all instances: the I/O port. */
#ifndef COMMON_DATA_H_
#define COMMON_DATA_H_

#include "bsp_api.h"
#include "r_ioport.h"

FSP_CPP_HEADER

extern const ioport_cfg_t g_bsp_pin_cfg;
extern ioport_instance_ctrl_t g_ioport_ctrl;
extern const ioport_instance_t g_ioport;

FSP_CPP_FOOTER

#endif
