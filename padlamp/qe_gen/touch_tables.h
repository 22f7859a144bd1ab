/* Generated touch configuration: the sensing unit's and the touch judgement's instances, the
 * scan-complete flag and the callback that sets it. */
#ifndef TOUCH_TABLES_H
#define TOUCH_TABLES_H

#include "hal_data.h"
#include "r_ctsu.h"
#include "rm_touch.h"

FSP_CPP_HEADER

/* Sensing unit: TS11 and TS12, self-capacitance multi-scan, offset tuning after open. */
extern ctsu_instance_ctrl_t     g_qe_ctsu_ctrl_config01;
extern const ctsu_element_cfg_t g_qe_ctsu_element_cfg_config01[];
extern const ctsu_cfg_t         g_qe_ctsu_cfg_config01;
extern const ctsu_instance_t    g_qe_ctsu_instance_config01;

/* Touch judgement: two buttons on the two elements. */
extern touch_instance_ctrl_t    g_qe_touch_ctrl_config01;
extern const touch_button_cfg_t g_qe_touch_button_cfg_config01[];
extern const touch_cfg_t        g_qe_touch_cfg_config01;
extern const touch_instance_t   g_qe_touch_instance_config01;

/* Set by the callback after each completed scan, cleared by the loop. */
extern volatile uint8_t      g_qe_touch_flag;
/* Event code of the last completed scan. */
extern volatile ctsu_event_t g_qe_ctsu_event;

void qe_touch_callback(touch_callback_args_t * p_args);

FSP_CPP_FOOTER

#endif
