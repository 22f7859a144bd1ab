/* Capacitive touch sensing unit (CTSU) driver: self-capacitance multi-scan of the enabled channels,
 * the interrupts that move each channel's settings and counts, offset tuning and the moving average. */
#ifndef R_CTSU_H
#define R_CTSU_H

#include "r_ctsu_api.h"

FSP_CPP_HEADER

/* The chip's sensing channels TS00 to TS35: at most this many elements in one instance. */
#define CTSU_CFG_NUM_ELEMENTS_MAX   (36U)
/* Priority the driver gives its three interrupts at open. */
#define CTSU_CFG_INT_PRIORITY_LEVEL (12U)

/* Offset tuning of one element. */
typedef enum e_ctsu_tuning
{
    CTSU_TUNING_START = 0,              ///< No count seen yet
    CTSU_TUNING_RAISE = 1,              ///< Count below the target: the offset setting goes down
    CTSU_TUNING_LOWER = 2,              ///< Count above the target: the offset setting goes up
    CTSU_TUNING_DONE  = 3,              ///< The count has crossed the target
} ctsu_tuning_t;

/* Control block of an instance: zero until opened, written only by the driver. */
typedef struct st_ctsu_instance_ctrl
{
    uint32_t           open;            ///< Marks the instance open
    volatile uint8_t   state;           ///< Idle, scanning, or a scan's data waiting to be fetched
    ctsu_cfg_t const * p_ctsu_cfg;      ///< Configuration given at open
    uint8_t            num_elements;    ///< Elements measured per scan
    volatile uint8_t   wr_index;        ///< Element whose settings the next write request takes
    volatile uint8_t   rd_index;        ///< Element whose counts the next read request gives
    volatile uint8_t   error_status;    ///< Overflow and ICOMP seen in the scan (event bits)
    bool               tuning_complete; ///< Offset tuning has ended
    uint16_t           average;         ///< Scans in the moving average so far
    uint16_t           so[CTSU_CFG_NUM_ELEMENTS_MAX];      ///< Offset setting of each element now
    uint8_t            tuning[CTSU_CFG_NUM_ELEMENTS_MAX];  ///< ctsu_tuning_t of each element
    volatile uint16_t  raw[CTSU_CFG_NUM_ELEMENTS_MAX];     ///< Sensor counts of the last scan
    uint16_t           count[CTSU_CFG_NUM_ELEMENTS_MAX];   ///< Smoothed counts handed out

    void (* p_callback)(ctsu_callback_args_t * p_args); ///< Current callback
    void const           * p_context;                   ///< Current callback context
    ctsu_callback_args_t * p_callback_memory;           ///< Caller's record for the callback, or NULL
} ctsu_instance_ctrl_t;

/* Operation table of this driver. */
extern const ctsu_api_t g_ctsu_on_ctsu;

fsp_err_t R_CTSU_Open(ctsu_ctrl_t * const p_ctrl, ctsu_cfg_t const * const p_cfg);
fsp_err_t R_CTSU_ScanStart(ctsu_ctrl_t * const p_ctrl);
fsp_err_t R_CTSU_DataGet(ctsu_ctrl_t * const p_ctrl, uint16_t * p_data);
fsp_err_t R_CTSU_ScanStop(ctsu_ctrl_t * const p_ctrl);
fsp_err_t R_CTSU_CallbackSet(ctsu_ctrl_t * const p_ctrl, void (* p_callback)(ctsu_callback_args_t *),
                             void const * const p_context, ctsu_callback_args_t * const p_callback_memory);
fsp_err_t R_CTSU_Close(ctsu_ctrl_t * const p_ctrl);

/* Interrupt handlers of the driver, named in the program's slot table. */
void ctsu_write_isr(void);
void ctsu_read_isr(void);
void ctsu_end_isr(void);

FSP_CPP_FOOTER

#endif
