/* Transfer driver on the data transfer controller (DTC): a transfer unit activated by one interrupt slot,
 * whose event then starts the controller instead of interrupting the processor at once. */
#ifndef R_DTC_H
#define R_DTC_H

#include "r_transfer_api.h"

FSP_CPP_HEADER

/* Extension of the transfer configuration for this driver. */
typedef struct st_dtc_extended_cfg
{
    IRQn_Type activation_source;        ///< Interrupt slot whose event activates the transfer
} dtc_extended_cfg_t;

/* Control block of an instance: zero until opened, written only by the driver. */
typedef struct st_dtc_instance_ctrl
{
    uint32_t          open;             ///< Marks the instance open
    IRQn_Type         irq;              ///< Activation slot
    transfer_info_t * p_info;           ///< Description installed in the slot's vector entry
} dtc_instance_ctrl_t;

/* Operation table of this driver. */
extern const transfer_api_t g_transfer_on_dtc;

/* Opens the unit: installs the configuration's description in the vector entry of its activation slot
 * and starts the controller. The activation is armed by Enable (or Reset, Reconfigure). */
fsp_err_t R_DTC_Open(transfer_ctrl_t * const p_ctrl, transfer_cfg_t const * const p_cfg);
/* Installs another description and arms the activation. */
fsp_err_t R_DTC_Reconfigure(transfer_ctrl_t * const p_ctrl, transfer_info_t * p_info);
/* Rewrites the source and destination (a NULL keeps the one there) and the count (normal and repeat
 * modes: units; block mode: blocks) of the description, and arms the activation. */
fsp_err_t R_DTC_Reset(transfer_ctrl_t * const p_ctrl, void const * p_src, void * p_dest,
                      uint16_t const num_transfers);
fsp_err_t R_DTC_Enable(transfer_ctrl_t * const p_ctrl);
fsp_err_t R_DTC_Disable(transfer_ctrl_t * const p_ctrl);
/* The controller has no software start: both return FSP_ERR_UNSUPPORTED for an open instance. */
fsp_err_t R_DTC_SoftwareStart(transfer_ctrl_t * const p_ctrl, transfer_start_mode_t mode);
fsp_err_t R_DTC_SoftwareStop(transfer_ctrl_t * const p_ctrl);
fsp_err_t R_DTC_InfoGet(transfer_ctrl_t * const p_ctrl, transfer_properties_t * const p_properties);
fsp_err_t R_DTC_Close(transfer_ctrl_t * const p_ctrl);

FSP_CPP_FOOTER

#endif
