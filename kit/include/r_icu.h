/* External pin interrupt driver on the interrupt controller unit (ICU). */
#ifndef R_ICU_H
#define R_ICU_H

#include "r_external_irq_api.h"

FSP_CPP_HEADER

/* Control block of an instance: zero until opened, written only by the driver. */
typedef struct st_icu_instance_ctrl
{
    uint32_t    open;                   ///< Marks the instance open
    IRQn_Type   irq;                    ///< Interrupt slot
    uint8_t     channel;                ///< IRQ channel

    void (* p_callback)(external_irq_callback_args_t * p_args); ///< Current callback
    void const                   * p_context;                  ///< Current callback context
    external_irq_callback_args_t * p_callback_memory;          ///< Caller's record for the callback, or NULL
} icu_instance_ctrl_t;

/* Operation table of this driver. */
extern const external_irq_api_t g_external_irq_on_icu;

fsp_err_t R_ICU_ExternalIrqOpen(external_irq_ctrl_t * const p_api_ctrl, external_irq_cfg_t const * const p_cfg);
fsp_err_t R_ICU_ExternalIrqEnable(external_irq_ctrl_t * const p_api_ctrl);
fsp_err_t R_ICU_ExternalIrqDisable(external_irq_ctrl_t * const p_api_ctrl);
fsp_err_t R_ICU_ExternalIrqCallbackSet(external_irq_ctrl_t * const p_api_ctrl,
                                       void (* p_callback)(external_irq_callback_args_t *),
                                       void const * const p_context,
                                       external_irq_callback_args_t * const p_callback_memory);
fsp_err_t R_ICU_ExternalIrqClose(external_irq_ctrl_t * const p_api_ctrl);

/* Interrupt handler of the driver, named in the program's slot table. */
void r_icu_isr(void);

FSP_CPP_FOOTER

#endif
