/* External interrupt interface: trigger, filter clock, configuration, callback and the operation table
 * of an external pin interrupt driver. */
#ifndef R_EXTERNAL_IRQ_API_H
#define R_EXTERNAL_IRQ_API_H

#include "bsp_api.h"

FSP_CPP_HEADER

/* What on the pin requests the interrupt. */
typedef enum e_external_irq_trigger
{
    EXTERNAL_IRQ_TRIG_FALLING   = 0,    ///< A falling edge
    EXTERNAL_IRQ_TRIG_RISING    = 1,    ///< A rising edge
    EXTERNAL_IRQ_TRIG_BOTH_EDGE = 2,    ///< Either edge
    EXTERNAL_IRQ_TRIG_LEVEL_LOW = 3,    ///< A low level, for as long as it lasts
} external_irq_trigger_t;

/* Sampling clock of the digital filter, a division of PCLKB. */
typedef enum e_external_irq_pclk_div
{
    EXTERNAL_IRQ_PCLK_DIV_BY_1  = 0,
    EXTERNAL_IRQ_PCLK_DIV_BY_8  = 1,
    EXTERNAL_IRQ_PCLK_DIV_BY_32 = 2,
    EXTERNAL_IRQ_PCLK_DIV_BY_64 = 3,
} external_irq_pclk_div_t;

/* Argument record of the callback, valid during the call only. */
typedef struct st_external_irq_callback_args
{
    void const * p_context;             ///< Context of the configuration
    uint32_t     channel;               ///< IRQ channel that requested
} external_irq_callback_args_t;

/* Configuration of an external interrupt; the driver keeps a pointer to it while the instance is open. */
typedef struct st_external_irq_cfg
{
    uint8_t                 channel;        ///< IRQ channel (IRQ0 to IRQ15)
    uint8_t                 ipl;            ///< Interrupt priority
    IRQn_Type               irq;            ///< Interrupt slot
    external_irq_trigger_t  trigger;        ///< What requests the interrupt
    external_irq_pclk_div_t pclk_div;       ///< Sampling clock of the digital filter
    bool                    filter_enable;  ///< Digital filter on
    void (* p_callback)(external_irq_callback_args_t * p_args); ///< Called from the interrupt, or NULL
    void const * p_context;                 ///< Passed back in every callback
    void const * p_extend;                  ///< Driver extension
} external_irq_cfg_t;

typedef void external_irq_ctrl_t;

/* Operation table of an external interrupt driver. */
typedef struct st_external_irq_api
{
    fsp_err_t (* open)(external_irq_ctrl_t * const p_ctrl, external_irq_cfg_t const * const p_cfg);
    fsp_err_t (* enable)(external_irq_ctrl_t * const p_ctrl);
    fsp_err_t (* disable)(external_irq_ctrl_t * const p_ctrl);
    fsp_err_t (* callbackSet)(external_irq_ctrl_t * const p_ctrl,
                              void (* p_callback)(external_irq_callback_args_t *), void const * const p_context,
                              external_irq_callback_args_t * const p_callback_memory);
    fsp_err_t (* close)(external_irq_ctrl_t * const p_ctrl);
} external_irq_api_t;

/* Instance record: control block, configuration and operation table. */
typedef struct st_external_irq_instance
{
    external_irq_ctrl_t      * p_ctrl;
    external_irq_cfg_t const * p_cfg;
    external_irq_api_t const * p_api;
} external_irq_instance_t;

FSP_CPP_FOOTER

#endif
