/* Data transfer interface: the instance record that other drivers point to for their transfer units.
 * The transfer descriptions and operations come with the transfer controller driver; a driver that is
 * configured without a transfer unit holds NULL in its transfer pointers. */
#ifndef R_TRANSFER_API_H
#define R_TRANSFER_API_H

#include "bsp_api.h"

FSP_CPP_HEADER

typedef void transfer_ctrl_t;

/* Configuration and operation table of a transfer unit, completed by the transfer controller driver. */
typedef struct st_transfer_cfg transfer_cfg_t;
typedef struct st_transfer_api transfer_api_t;

/* Instance record: control block, configuration and operation table. */
typedef struct st_transfer_instance
{
    transfer_ctrl_t      * p_ctrl;
    transfer_cfg_t const * p_cfg;
    transfer_api_t const * p_api;
} transfer_instance_t;

FSP_CPP_FOOTER

#endif
