/* Touch button judgement. After every completed scan of the sensing unit, DataGet turns the count of
 * each button's element into one status bit: a count over reference + threshold is a touch, one under
 * reference + threshold - hysteresis a release, and a change is accepted only after on_freq (off_freq)
 * further scans of the same kind. A count in between changes nothing. While a button is not touched its
 * reference follows the mean of its counts over drift_freq scans. All state lives in static pools sized
 * for the buttons of every instance of the program; nothing runs in an interrupt. */
#include "rm_touch.h"

uint16_t g_touch_button_threshold[TOUCH_CFG_NUM_BUTTONS];
uint16_t g_touch_button_hysteresis[TOUCH_CFG_NUM_BUTTONS];
uint16_t g_touch_button_reference[TOUCH_CFG_NUM_BUTTONS];
uint16_t g_touch_button_on_count[TOUCH_CFG_NUM_BUTTONS];
uint16_t g_touch_button_off_count[TOUCH_CFG_NUM_BUTTONS];
uint32_t g_touch_button_drift_buf[TOUCH_CFG_NUM_BUTTONS];
uint16_t g_touch_button_drift_count[TOUCH_CFG_NUM_BUTTONS];
uint8_t  g_touch_button_index = 0;

volatile uint8_t g_touch_monitor_buf[TOUCH_MONITOR_BUFFER_SIZE];
uint8_t  g_touch_monitor_id = 0;
uint16_t g_touch_monitor_size[TOUCH_MONITOR_INSTANCES];

const touch_api_t g_touch_on_ctsu =
{
    .open                = RM_TOUCH_Open,
    .scanStart           = RM_TOUCH_ScanStart,
    .dataGet             = RM_TOUCH_DataGet,
    .scanStop            = RM_TOUCH_ScanStop,
    .padDataGet          = RM_TOUCH_PadDataGet,
    .callbackSet         = RM_TOUCH_CallbackSet,
    .close               = RM_TOUCH_Close,
    .sensitivityRatioGet = RM_TOUCH_SensitivityRatioGet,
    .thresholdAdjust     = RM_TOUCH_ThresholdAdjust,
    .driftControl        = RM_TOUCH_DriftControl,
};

/* The buttons an instance has: none without button records, whatever the count says. */
static uint8_t touch_buttons (touch_cfg_t const * p_cfg)
{
    return (NULL == p_cfg->p_buttons) ? 0U : p_cfg->num_buttons;
}

/* Size of an instance's monitor record: the header and the counts, plus the button block. */
static uint16_t touch_monitor_size (touch_cfg_t const * p_cfg)
{
    uint16_t n    = p_cfg->p_ctsu_instance->p_cfg->num_rx;
    uint16_t size = (uint16_t) ((2U * n) + 5U);

    if (NULL != p_cfg->p_buttons)
    {
        size = (uint16_t) (size + (7U * p_cfg->num_buttons) + 2U);
    }

    return size;
}

/* Everything Open checks before it takes a pool slot or opens the sensing unit. */
static fsp_err_t touch_check_cfg (touch_cfg_t const * p_cfg)
{
    if (p_cfg->number >= TOUCH_MONITOR_INSTANCES)
    {
        return FSP_ERR_INVALID_ARGUMENT;
    }

    uint8_t num_rx = p_cfg->p_ctsu_instance->p_cfg->num_rx;
    if (num_rx > TOUCH_CFG_MAX_ELEMENTS)
    {
        return FSP_ERR_INVALID_ARGUMENT;
    }

    if (NULL == p_cfg->p_buttons)
    {
        return FSP_SUCCESS;
    }

    if ((0U == p_cfg->on_freq) || (0U == p_cfg->off_freq) ||
        ((0U != p_cfg->cancel_freq) && (p_cfg->cancel_freq < p_cfg->on_freq)))
    {
        return FSP_ERR_INVALID_ARGUMENT;
    }

    for (uint8_t i = 0; i < p_cfg->num_buttons; i++)
    {
        touch_button_cfg_t const * p_button = &p_cfg->p_buttons[i];
        if ((p_button->threshold < p_button->hysteresis) || (p_button->elem_index >= num_rx))
        {
            return FSP_ERR_INVALID_ARGUMENT;
        }
    }

    if (((uint32_t) g_touch_button_index + p_cfg->num_buttons) > TOUCH_CFG_NUM_BUTTONS)
    {
        return FSP_ERR_OUT_OF_MEMORY;
    }

    return FSP_SUCCESS;
}

fsp_err_t RM_TOUCH_Open (touch_ctrl_t * const p_ctrl, touch_cfg_t const * const p_cfg)
{
    touch_instance_ctrl_t * p_instance_ctrl = (touch_instance_ctrl_t *) p_ctrl;

    if ((NULL == p_instance_ctrl) || (NULL == p_cfg) || (NULL == p_cfg->p_ctsu_instance) ||
        (NULL == p_cfg->p_ctsu_instance->p_cfg))
    {
        return FSP_ERR_ASSERTION;
    }

    if (TOUCH_OPEN == p_instance_ctrl->open)
    {
        return FSP_ERR_ALREADY_OPEN;
    }

    p_instance_ctrl->p_touch_cfg = p_cfg;

    fsp_err_t err = touch_check_cfg(p_cfg);
    if (FSP_SUCCESS != err)
    {
        return err;
    }

    uint8_t first = g_touch_button_index;
    if (NULL != p_cfg->p_buttons)
    {
        touch_button_info_t * p_binfo = &p_instance_ctrl->binfo;

        p_binfo->p_reference   = &g_touch_button_reference[first];
        p_binfo->p_on_count    = &g_touch_button_on_count[first];
        p_binfo->p_off_count   = &g_touch_button_off_count[first];
        p_binfo->p_drift_buf   = &g_touch_button_drift_buf[first];
        p_binfo->p_drift_count = &g_touch_button_drift_count[first];
        p_binfo->p_threshold   = &g_touch_button_threshold[first];
        p_binfo->p_hysteresis  = &g_touch_button_hysteresis[first];
        g_touch_button_index   = (uint8_t) (g_touch_button_index + p_cfg->num_buttons);

        p_binfo->on_freq     = p_cfg->on_freq;
        p_binfo->off_freq    = p_cfg->off_freq;
        p_binfo->cancel_freq = p_cfg->cancel_freq;
        p_binfo->drift_freq  = p_cfg->drift_freq;

        for (uint8_t i = 0; i < p_cfg->num_buttons; i++)
        {
            p_binfo->p_reference[i]   = 0;
            p_binfo->p_on_count[i]    = 0;
            p_binfo->p_off_count[i]   = 0;
            p_binfo->p_drift_buf[i]   = 0;
            p_binfo->p_drift_count[i] = 0;
            p_binfo->p_threshold[i]   = p_cfg->p_buttons[i].threshold;
            p_binfo->p_hysteresis[i]  = p_cfg->p_buttons[i].hysteresis;
        }
    }

    p_instance_ctrl->p_ctsu_instance = p_cfg->p_ctsu_instance;
    err = p_cfg->p_ctsu_instance->p_api->open(p_cfg->p_ctsu_instance->p_ctrl, p_cfg->p_ctsu_instance->p_cfg);
    if (FSP_SUCCESS != err)
    {
        /* The instance stays closed: its slots go back to the pools. */
        g_touch_button_index = first;

        return err;
    }

    g_touch_monitor_size[p_cfg->number] = touch_monitor_size(p_cfg);
    p_instance_ctrl->open               = TOUCH_OPEN;

    return FSP_SUCCESS;
}

fsp_err_t RM_TOUCH_ScanStart (touch_ctrl_t * const p_ctrl)
{
    touch_instance_ctrl_t * p_instance_ctrl = (touch_instance_ctrl_t *) p_ctrl;

    return p_instance_ctrl->p_ctsu_instance->p_api->scanStart(p_instance_ctrl->p_ctsu_instance->p_ctrl);
}

/* A scan over the touch level. */
static void touch_button_on (touch_button_info_t * p_binfo, uint16_t value, uint8_t n)
{
    p_binfo->p_off_count[n] = 0;

    if (p_binfo->p_on_count[n] < p_binfo->on_freq)
    {
        p_binfo->p_on_count[n]++;
    }
    else
    {
        p_binfo->status |= ((uint64_t) 1U << n);
    }

    if (p_binfo->on_freq < p_binfo->cancel_freq)
    {
        if (p_binfo->p_on_count[n] < p_binfo->cancel_freq)
        {
            p_binfo->p_on_count[n]++;
        }
        else
        {
            /* Touched for too long: the count becomes the new reference. */
            p_binfo->status        &= ~((uint64_t) 1U << n);
            p_binfo->p_on_count[n]  = 0;
            p_binfo->p_reference[n] = value;
        }
    }
}

/* A scan under the release level. */
static void touch_button_off (touch_button_info_t * p_binfo, uint8_t n)
{
    p_binfo->p_on_count[n] = 0;

    if (p_binfo->p_off_count[n] < p_binfo->off_freq)
    {
        p_binfo->p_off_count[n]++;
    }
    else
    {
        p_binfo->status &= ~((uint64_t) 1U << n);
    }
}

/* Touch, release or neither, from the count against the reference. */
static void touch_button_self_decode (touch_button_info_t * p_binfo, uint16_t value, uint8_t n)
{
    uint32_t touch_level = (uint32_t) p_binfo->p_reference[n] + p_binfo->p_threshold[n];

    if (touch_level > 0xFFFFU)
    {
        /* The touch level is beyond any count: judgement waits until drift brings the reference down. */
        return;
    }

    if (value > touch_level)
    {
        touch_button_on(p_binfo, value, n);
    }
    else
    {
        uint16_t release_level = (uint16_t) (touch_level - p_binfo->p_hysteresis[n]);
        if (value < release_level)
        {
            touch_button_off(p_binfo, n);
        }
    }
}

/* The reference follows the mean of the untouched counts, one new reference every drift_freq scans. */
static void touch_button_drift (touch_button_info_t * p_binfo, uint16_t value, uint8_t n)
{
    if (0U == p_binfo->drift_freq)
    {
        return;
    }

    if (p_binfo->status & ((uint64_t) 1U << n))
    {
        p_binfo->p_drift_buf[n]   = 0;
        p_binfo->p_drift_count[n] = 0;

        return;
    }

    p_binfo->p_drift_buf[n] += value;
    p_binfo->p_drift_count[n]++;

    /* A drift_freq lowered below the scans already gathered ends the sum at once, over what it holds. */
    if (p_binfo->p_drift_count[n] >= p_binfo->drift_freq)
    {
        p_binfo->p_reference[n]   = (uint16_t) (p_binfo->p_drift_buf[n] / p_binfo->p_drift_count[n]);
        p_binfo->p_drift_buf[n]   = 0;
        p_binfo->p_drift_count[n] = 0;
    }
}

/* The instance's monitor record, where the records of the lower-numbered instances end; a record that
 * would not fit in the buffer is not written. */
static void touch_monitor_write (touch_instance_ctrl_t * p_instance_ctrl, uint16_t const * p_counts, uint8_t num_rx)
{
    touch_cfg_t const * p_cfg   = p_instance_ctrl->p_touch_cfg;
    uint8_t             buttons = touch_buttons(p_cfg);
    uint32_t            offset  = 0;

    for (uint8_t i = 0; i < p_cfg->number; i++)
    {
        offset += g_touch_monitor_size[i];
    }

    if ((offset + touch_monitor_size(p_cfg)) > TOUCH_MONITOR_BUFFER_SIZE)
    {
        return;
    }

    volatile uint8_t * p = &g_touch_monitor_buf[offset];
    *p++ = g_touch_monitor_id;
    *p++ = p_cfg->number;
    *p++ = 0U;                         /* self-capacitance scan */
    *p++ = num_rx;
    for (uint8_t i = 0; i < num_rx; i++)
    {
        *p++ = (uint8_t) (p_counts[i] & 0xFFU);
        *p++ = (uint8_t) (p_counts[i] >> 8);
    }

    if (NULL != p_cfg->p_buttons)
    {
        touch_button_info_t const * p_binfo = &p_instance_ctrl->binfo;
        *p++ = 0U;                     /* start of the button block */
        *p++ = buttons;
        for (uint8_t k = 0; k < buttons; k++)
        {
            *p++ = (uint8_t) ((p_binfo->status >> k) & 1U);
            *p++ = (uint8_t) (p_binfo->p_reference[k] & 0xFFU);
            *p++ = (uint8_t) (p_binfo->p_reference[k] >> 8);
            *p++ = (uint8_t) (p_binfo->p_threshold[k] & 0xFFU);
            *p++ = (uint8_t) (p_binfo->p_threshold[k] >> 8);
            *p++ = (uint8_t) (p_binfo->p_hysteresis[k] & 0xFFU);
            *p++ = (uint8_t) (p_binfo->p_hysteresis[k] >> 8);
        }
    }

    *p = g_touch_monitor_id;
}

/* The counts of the last scan, one per element, from the sensing unit driver. While a scan runs or the
 * driver tunes, its code; any other result carries on with the counts, which start at 0 so that an
 * element the driver did not write reads 0. */
static fsp_err_t touch_counts_get (ctsu_instance_t const * p_ctsu, uint16_t * p_counts)
{
    for (uint8_t i = 0; i < TOUCH_CFG_MAX_ELEMENTS; i++)
    {
        p_counts[i] = 0;
    }

    fsp_err_t err = p_ctsu->p_api->dataGet(p_ctsu->p_ctrl, p_counts);
    if ((FSP_ERR_CTSU_SCANNING == err) || (FSP_ERR_CTSU_INCOMPLETE_TUNING == err))
    {
        return err;
    }

    return FSP_SUCCESS;
}

fsp_err_t RM_TOUCH_DataGet (touch_ctrl_t * const p_ctrl,
                            uint64_t           * p_button_status,
                            uint16_t           * p_slider_position,
                            uint16_t           * p_wheel_position)
{
    touch_instance_ctrl_t * p_instance_ctrl = (touch_instance_ctrl_t *) p_ctrl;
    ctsu_instance_t const * p_ctsu          = p_instance_ctrl->p_ctsu_instance;
    uint16_t                counts[TOUCH_CFG_MAX_ELEMENTS];

    FSP_PARAMETER_NOT_USED(p_slider_position);
    FSP_PARAMETER_NOT_USED(p_wheel_position);

    fsp_err_t err = touch_counts_get(p_ctsu, counts);
    if (FSP_SUCCESS != err)
    {
        return err;
    }

    touch_cfg_t const   * p_cfg   = p_instance_ctrl->p_touch_cfg;
    touch_button_info_t * p_binfo = &p_instance_ctrl->binfo;
    uint8_t               num_rx  = p_ctsu->p_cfg->num_rx;

    if (CTSU_MODE_SELF_MULTI_SCAN == p_ctsu->p_cfg->md)
    {
        for (uint8_t n = 0; n < touch_buttons(p_cfg); n++)
        {
            uint16_t value = counts[p_cfg->p_buttons[n].elem_index];

            if (0U == p_binfo->p_reference[n])
            {
                p_binfo->p_reference[n] = value;
                continue;
            }

            touch_button_self_decode(p_binfo, value, n);
            touch_button_drift(p_binfo, value, n);
        }
    }

    *p_button_status = p_binfo->status;

    touch_monitor_write(p_instance_ctrl, counts, num_rx);
    g_touch_monitor_id++;

    return FSP_SUCCESS;
}

/* The checks of the operations that look at their control block: one given, and open. */
static fsp_err_t touch_check_open (touch_instance_ctrl_t const * p_instance_ctrl)
{
    if (NULL == p_instance_ctrl)
    {
        return FSP_ERR_ASSERTION;
    }

    return (TOUCH_OPEN == p_instance_ctrl->open) ? FSP_SUCCESS : FSP_ERR_NOT_OPEN;
}

fsp_err_t RM_TOUCH_ScanStop (touch_ctrl_t * const p_ctrl)
{
    touch_instance_ctrl_t * p_instance_ctrl = (touch_instance_ctrl_t *) p_ctrl;

    fsp_err_t err = touch_check_open(p_instance_ctrl);
    if (FSP_SUCCESS != err)
    {
        return err;
    }

    return p_instance_ctrl->p_ctsu_instance->p_api->scanStop(p_instance_ctrl->p_ctsu_instance->p_ctrl);
}

fsp_err_t RM_TOUCH_PadDataGet (touch_ctrl_t * const p_ctrl,
                               uint16_t           * p_pad_rx_coordinate,
                               uint16_t           * p_pad_tx_coordinate,
                               uint8_t            * p_pad_num_touch)
{
    FSP_PARAMETER_NOT_USED(p_ctrl);
    FSP_PARAMETER_NOT_USED(p_pad_rx_coordinate);
    FSP_PARAMETER_NOT_USED(p_pad_tx_coordinate);
    FSP_PARAMETER_NOT_USED(p_pad_num_touch);

    return FSP_SUCCESS;
}

fsp_err_t RM_TOUCH_CallbackSet (touch_ctrl_t * const p_ctrl,
                                void (* p_callback)(touch_callback_args_t *),
                                void const * const     p_context,
                                touch_callback_args_t * const p_callback_memory)
{
    touch_instance_ctrl_t * p_instance_ctrl = (touch_instance_ctrl_t *) p_ctrl;
    ctsu_instance_t const * p_ctsu          = p_instance_ctrl->p_ctsu_instance;

    return p_ctsu->p_api->callbackSet(p_ctsu->p_ctrl, p_callback, p_context, p_callback_memory);
}

fsp_err_t RM_TOUCH_Close (touch_ctrl_t * const p_ctrl)
{
    touch_instance_ctrl_t * p_instance_ctrl = (touch_instance_ctrl_t *) p_ctrl;

    fsp_err_t err = touch_check_open(p_instance_ctrl);
    if (FSP_SUCCESS != err)
    {
        return err;
    }

    if (NULL != p_instance_ctrl->p_touch_cfg->p_buttons)
    {
        g_touch_button_index = (uint8_t) (g_touch_button_index - p_instance_ctrl->p_touch_cfg->num_buttons);
    }

    err = p_instance_ctrl->p_ctsu_instance->p_api->close(p_instance_ctrl->p_ctsu_instance->p_ctrl);

    p_instance_ctrl->open = 0U;

    return err;
}

fsp_err_t RM_TOUCH_SensitivityRatioGet (touch_ctrl_t * const p_ctrl, touch_sensitivity_info_t * p_touch_sensitivity_info)
{
    touch_instance_ctrl_t * p_instance_ctrl = (touch_instance_ctrl_t *) p_ctrl;
    ctsu_instance_t const * p_ctsu          = p_instance_ctrl->p_ctsu_instance;
    uint16_t                counts[TOUCH_CFG_MAX_ELEMENTS];

    fsp_err_t err = touch_counts_get(p_ctsu, counts);
    if (FSP_SUCCESS != err)
    {
        return err;
    }

    touch_cfg_t const         * p_cfg   = p_instance_ctrl->p_touch_cfg;
    touch_button_info_t const * p_binfo = &p_instance_ctrl->binfo;

    if (CTSU_MODE_SELF_MULTI_SCAN == p_ctsu->p_cfg->md)
    {
        for (uint8_t n = 0; n < touch_buttons(p_cfg); n++)
        {
            int32_t  diff  = (int32_t) counts[p_cfg->p_buttons[n].elem_index] - (int32_t) p_binfo->p_reference[n];
            uint16_t ratio = 0;

            if (diff > 0)
            {
                if (0U == p_binfo->p_threshold[n])
                {
                    /* Any rise is beyond a threshold of 0. */
                    ratio = UINT16_MAX;
                }
                else
                {
                    ratio = (uint16_t) (((uint32_t) diff * p_touch_sensitivity_info->new_threshold_ratio) /
                                        p_binfo->p_threshold[n]);
                }
            }

            p_touch_sensitivity_info->p_touch_sensitivity_ratio[n] = ratio;
        }
    }

    return FSP_SUCCESS;
}

fsp_err_t RM_TOUCH_ThresholdAdjust (touch_ctrl_t * const p_ctrl, touch_sensitivity_info_t * p_touch_sensitivity_info)
{
    touch_instance_ctrl_t * p_instance_ctrl = (touch_instance_ctrl_t *) p_ctrl;
    touch_cfg_t const     * p_cfg           = p_instance_ctrl->p_touch_cfg;
    touch_button_info_t   * p_binfo         = &p_instance_ctrl->binfo;

    if (0U == p_touch_sensitivity_info->old_threshold_ratio)
    {
        return FSP_ERR_INVALID_ARGUMENT;
    }

    for (uint8_t n = 0; n < touch_buttons(p_cfg); n++)
    {
        uint16_t threshold = (uint16_t) (((uint32_t) p_cfg->p_buttons[n].threshold *
                                          p_touch_sensitivity_info->new_threshold_ratio) /
                                         p_touch_sensitivity_info->old_threshold_ratio);
        threshold = (uint16_t) (((uint32_t) threshold * p_touch_sensitivity_info->p_touch_sensitivity_ratio[n]) / 100U);

        p_binfo->p_threshold[n]  = threshold;
        p_binfo->p_hysteresis[n] =
            (uint16_t) (((uint32_t) threshold * p_touch_sensitivity_info->new_hysteresis_ratio) / 100U);
    }

    return FSP_SUCCESS;
}

fsp_err_t RM_TOUCH_DriftControl (touch_ctrl_t * const p_ctrl, uint16_t input_drift_freq)
{
    touch_instance_ctrl_t * p_instance_ctrl = (touch_instance_ctrl_t *) p_ctrl;

    p_instance_ctrl->binfo.drift_freq = input_drift_freq;

    return FSP_SUCCESS;
}
