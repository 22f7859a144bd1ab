/* Touch button judgement on the capacitive sensing unit driver: per-button reference, threshold with
 * hysteresis, debouncing over a number of scans, cancel of a long touch, drift compensation, and a
 * monitor record of every judged scan in RAM. */
#ifndef RM_TOUCH_H
#define RM_TOUCH_H

#include "rm_touch_api.h"
#include "touch_define.h"

FSP_CPP_HEADER

/* Buttons of all touch instances of the program together: the size of the per-button pools. */
#ifndef TOUCH_CFG_NUM_BUTTONS
#define TOUCH_CFG_NUM_BUTTONS (1U)
#endif
/* Elements one sensing unit instance may deliver counts for (the chip's channels). */
#ifndef TOUCH_CFG_MAX_ELEMENTS
#define TOUCH_CFG_MAX_ELEMENTS (36U)
#endif
/* Size of the monitor buffer and the number of instance numbers it is laid out for. */
#define TOUCH_MONITOR_BUFFER_SIZE (74U)
#define TOUCH_MONITOR_INSTANCES   (8U)
/* Open mark: the letters T, O, U, C from the most significant byte down. */
#define TOUCH_OPEN (0x544F5543UL)

/* Judgement state of the buttons of one instance; the arrays are slices of the module's pools. */
typedef struct st_touch_button_info
{
    uint64_t   status;                  ///< Bit n set: button n is touched
    uint16_t * p_threshold;             ///< Working threshold per button
    uint16_t * p_hysteresis;            ///< Working hysteresis per button
    uint16_t * p_reference;             ///< Reference count per button; 0: not yet seeded
    uint16_t * p_on_count;              ///< Scans over the touch level
    uint16_t * p_off_count;             ///< Scans under the release level
    uint32_t * p_drift_buf;             ///< Sum of the counts towards the next reference
    uint16_t * p_drift_count;           ///< Counts in that sum
    uint8_t    on_freq;
    uint8_t    off_freq;
    uint16_t   drift_freq;
    uint16_t   cancel_freq;
} touch_button_info_t;

/* Slider and wheel state: not used by this build. */
typedef struct st_touch_slider_info
{
    uint16_t * p_position;
    uint16_t * p_threshold;
} touch_slider_info_t;

typedef struct st_touch_wheel_info
{
    uint16_t * p_position;
    uint16_t * p_threshold;
} touch_wheel_info_t;

/* Pad state: not used by this build. */
typedef struct st_touch_pad_info
{
    uint16_t * p_rx_coordinate;
    uint16_t * p_tx_coordinate;
    uint8_t    num_touch;
    uint16_t   threshold;
} touch_pad_info_t;

/* Control block of a touch instance: zero before the first Open. */
typedef struct st_touch_instance_ctrl
{
    uint32_t              open;         ///< TOUCH_OPEN while open, 0 after Close
    touch_button_info_t   binfo;
    touch_slider_info_t   sinfo;
    touch_wheel_info_t    winfo;
    bool                  serial_tuning_enable;
    touch_pad_info_t      pinfo;
    touch_cfg_t const   * p_touch_cfg;  ///< The configuration given to Open
    ctsu_instance_t const * p_ctsu_instance; ///< The sensing unit instance taken from it
} touch_instance_ctrl_t;

/* The module's pools (one slot per button of all instances), its first free slot, and the monitor. */
extern uint16_t g_touch_button_threshold[TOUCH_CFG_NUM_BUTTONS];
extern uint16_t g_touch_button_hysteresis[TOUCH_CFG_NUM_BUTTONS];
extern uint16_t g_touch_button_reference[TOUCH_CFG_NUM_BUTTONS];
extern uint16_t g_touch_button_on_count[TOUCH_CFG_NUM_BUTTONS];
extern uint16_t g_touch_button_off_count[TOUCH_CFG_NUM_BUTTONS];
extern uint32_t g_touch_button_drift_buf[TOUCH_CFG_NUM_BUTTONS];
extern uint16_t g_touch_button_drift_count[TOUCH_CFG_NUM_BUTTONS];
extern uint8_t  g_touch_button_index;
extern volatile uint8_t g_touch_monitor_buf[TOUCH_MONITOR_BUFFER_SIZE];
extern uint8_t  g_touch_monitor_id;
extern uint16_t g_touch_monitor_size[TOUCH_MONITOR_INSTANCES];

/* Operation table of this module. */
extern const touch_api_t g_touch_on_ctsu;

fsp_err_t RM_TOUCH_Open(touch_ctrl_t * const p_ctrl, touch_cfg_t const * const p_cfg);
fsp_err_t RM_TOUCH_ScanStart(touch_ctrl_t * const p_ctrl);
fsp_err_t RM_TOUCH_DataGet(touch_ctrl_t * const p_ctrl, uint64_t * p_button_status, uint16_t * p_slider_position,
                           uint16_t * p_wheel_position);
fsp_err_t RM_TOUCH_ScanStop(touch_ctrl_t * const p_ctrl);
fsp_err_t RM_TOUCH_PadDataGet(touch_ctrl_t * const p_ctrl, uint16_t * p_pad_rx_coordinate,
                              uint16_t * p_pad_tx_coordinate, uint8_t * p_pad_num_touch);
fsp_err_t RM_TOUCH_CallbackSet(touch_ctrl_t * const p_ctrl, void (* p_callback)(touch_callback_args_t *),
                               void const * const p_context, touch_callback_args_t * const p_callback_memory);
fsp_err_t RM_TOUCH_Close(touch_ctrl_t * const p_ctrl);
fsp_err_t RM_TOUCH_SensitivityRatioGet(touch_ctrl_t * const p_ctrl,
                                       touch_sensitivity_info_t * p_touch_sensitivity_info);
fsp_err_t RM_TOUCH_ThresholdAdjust(touch_ctrl_t * const p_ctrl, touch_sensitivity_info_t * p_touch_sensitivity_info);
fsp_err_t RM_TOUCH_DriftControl(touch_ctrl_t * const p_ctrl, uint16_t input_drift_freq);

FSP_CPP_FOOTER

#endif
