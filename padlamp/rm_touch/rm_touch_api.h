/* Touch judgement interface: the configuration of buttons (and the types of sliders, wheels and pads),
 * the sensitivity record, the operation table and the instance record. */
#ifndef RM_TOUCH_API_H
#define RM_TOUCH_API_H

#include "bsp_api.h"
#include "r_ctsu_api.h"
#include "r_uart_api.h"

FSP_CPP_HEADER

/* The scan-complete callback's argument is the sensing unit driver's. */
typedef ctsu_callback_args_t touch_callback_args_t;

/* One touch button. */
typedef struct st_touch_button_cfg
{
    uint8_t  elem_index;                ///< Its sensing element: index into the unit driver's counts
    uint16_t threshold;                 ///< Rise of the count over the reference that is a touch
    uint16_t hysteresis;                ///< How far under reference + threshold a release lies
} touch_button_cfg_t;

/* One slider (a row of elements); no code of this build uses it. */
typedef struct st_touch_slider_cfg
{
    uint8_t const * p_elem_index;       ///< Its elements, in order
    uint8_t         num_elements;
    uint16_t        threshold;
} touch_slider_cfg_t;

/* One wheel (a ring of elements); no code of this build uses it. */
typedef struct st_touch_wheel_cfg
{
    uint8_t const * p_elem_index;
    uint8_t         num_elements;
    uint16_t        threshold;
} touch_wheel_cfg_t;

/* A pad (a matrix of receive and transmit elements); no code of this build uses it. */
typedef struct st_touch_pad_cfg
{
    uint8_t const * p_elem_index_rx;
    uint8_t const * p_elem_index_tx;
    uint8_t         num_elements;
    uint16_t        threshold;
    uint16_t        rx_pixel;
    uint16_t        tx_pixel;
    uint8_t         max_touch;
    uint8_t         num_drift;
} touch_pad_cfg_t;

/* Configuration of a touch instance. */
typedef struct st_touch_cfg
{
    touch_button_cfg_t const * p_buttons; ///< First of num_buttons records, or NULL
    touch_slider_cfg_t const * p_sliders;
    touch_wheel_cfg_t const  * p_wheels;
    touch_pad_cfg_t const    * p_pad;
    uint8_t  num_buttons;
    uint8_t  num_sliders;
    uint8_t  num_wheels;
    uint8_t  on_freq;                   ///< Scans over the touch level before a touch is reported
    uint8_t  off_freq;                  ///< Scans under the release level before a release is reported
    uint16_t drift_freq;                ///< Untouched scans averaged into a new reference; 0: no drift
    uint16_t cancel_freq;               ///< Scans over the touch level that cancel a touch; 0: no cancel
    uint8_t  number;                    ///< Instance number 0 to 7: places its monitor record
    ctsu_instance_t const * p_ctsu_instance; ///< The sensing unit instance of the elements
    uart_instance_t const * p_uart_instance; ///< Not used by this build
    void const * p_context;             ///< Not used by this build
    void const * p_extend;              ///< Not used by this build
} touch_cfg_t;

/* Argument of the two sensitivity operations: ratios in percent. */
typedef struct st_touch_sensitivity_info
{
    uint16_t * p_touch_sensitivity_ratio; ///< One entry per button
    uint16_t   old_threshold_ratio;
    uint16_t   new_threshold_ratio;
    uint8_t    new_hysteresis_ratio;
} touch_sensitivity_info_t;

typedef void touch_ctrl_t;

/* Operations of a touch judgement. */
typedef struct st_touch_api
{
    fsp_err_t (* open)(touch_ctrl_t * const p_ctrl, touch_cfg_t const * const p_cfg);
    fsp_err_t (* scanStart)(touch_ctrl_t * const p_ctrl);
    fsp_err_t (* dataGet)(touch_ctrl_t * const p_ctrl, uint64_t * p_button_status, uint16_t * p_slider_position,
                          uint16_t * p_wheel_position);
    fsp_err_t (* scanStop)(touch_ctrl_t * const p_ctrl);
    fsp_err_t (* padDataGet)(touch_ctrl_t * const p_ctrl, uint16_t * p_pad_rx_coordinate,
                             uint16_t * p_pad_tx_coordinate, uint8_t * p_pad_num_touch);
    fsp_err_t (* callbackSet)(touch_ctrl_t * const p_ctrl, void (* p_callback)(touch_callback_args_t *),
                              void const * const p_context, touch_callback_args_t * const p_callback_memory);
    fsp_err_t (* close)(touch_ctrl_t * const p_ctrl);
    fsp_err_t (* sensitivityRatioGet)(touch_ctrl_t * const p_ctrl,
                                      touch_sensitivity_info_t * p_touch_sensitivity_info);
    fsp_err_t (* thresholdAdjust)(touch_ctrl_t * const p_ctrl, touch_sensitivity_info_t * p_touch_sensitivity_info);
    fsp_err_t (* driftControl)(touch_ctrl_t * const p_ctrl, uint16_t input_drift_freq);
} touch_api_t;

/* Instance record: control block, configuration and operation table. */
typedef struct st_touch_instance
{
    touch_ctrl_t      * p_ctrl;
    touch_cfg_t const * p_cfg;
    touch_api_t const * p_api;
} touch_instance_t;

FSP_CPP_FOOTER

#endif
