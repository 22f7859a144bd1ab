/* Generated touch configuration of padlamp. */
#include "touch_tables.h"

/* Set in interrupt context and polled by the busy-wait in qe_touch_main, so it must be volatile or
   the wait could spin on a stale value. It records that a scan ended, not how many. */
volatile uint8_t      g_qe_touch_flag;
volatile ctsu_event_t g_qe_ctsu_event;

/* Called by the sensing unit driver from its end-of-scan interrupt, once per completed scan. */
void qe_touch_callback (touch_callback_args_t * p_args)
{
    g_qe_touch_flag = 1;
    g_qe_ctsu_event = p_args->event;
}

/* Writable driver state, so it stays non-const while the configuration beside it is const. */
ctsu_instance_ctrl_t g_qe_ctsu_ctrl_config01;

/* One element per enabled channel, in channel order: element 0 is TS11, element 1 is TS12. */
const ctsu_element_cfg_t g_qe_ctsu_element_cfg_config01[] =
{
    { .ssdiv = CTSU_SSDIV_0800, .so = 170, .snum = 1, .sdpa = 12 },
    { .ssdiv = CTSU_SSDIV_0800, .so = 171, .snum = 1, .sdpa = 12 },
};

/* num_rx must match both the enabled channels and the element table: 0x18 sets bits 3 and 4 of the
   second channel byte, giving 8 + 3 = 11 and 8 + 4 = 12. RM_TOUCH_Open rejects a num_rx above
   TOUCH_CFG_MAX_ELEMENTS, and DataGet judges buttons only in this md. */
const ctsu_cfg_t g_qe_ctsu_cfg_config01 =
{
    .cap                        = CTSU_CAP_SOFTWARE,
    .txvsel                     = CTSU_TXVSEL_VCC,
    .txvsel2                    = CTSU_TXVSEL_MODE,
    .atune1                     = CTSU_ATUNE1_NORMAL,
    .atune12                    = CTSU_ATUNE12_80UA,
    .md                         = CTSU_MODE_SELF_MULTI_SCAN,
    .posel                      = CTSU_POSEL_LOW_GPIO,
    .ctsuchac0                  = 0x00,
    .ctsuchac1                  = 0x18,        /* TS11 and TS12 */
    .ctsuchac2                  = 0x00,
    .ctsuchac3                  = 0x00,
    .ctsuchac4                  = 0x00,
    .ctsuchtrc0                 = 0x00,
    .ctsuchtrc1                 = 0x00,
    .ctsuchtrc2                 = 0x00,
    .ctsuchtrc3                 = 0x00,
    .ctsuchtrc4                 = 0x00,
    .p_elements                 = g_qe_ctsu_element_cfg_config01,
    .num_rx                     = 2,
    .num_tx                     = 0,
    .num_moving_average         = 4,
    .tunning_enable             = true,
    .p_callback                 = qe_touch_callback,
    .p_transfer_tx              = NULL,
    .p_transfer_rx              = NULL,
    .p_adc_instance             = NULL,
    .write_irq                  = VECTOR_NUMBER_CTSU_WRITE,
    .read_irq                   = VECTOR_NUMBER_CTSU_READ,
    .end_irq                    = VECTOR_NUMBER_CTSU_END,
    .p_context                  = NULL,
    .p_extend                   = NULL,
    .tuning_self_target_value   = 15360,
    .tuning_mutual_target_value = 10240,
};

/* The touch layer reaches the driver only through p_api. */
const ctsu_instance_t g_qe_ctsu_instance_config01 =
{
    .p_ctrl = &g_qe_ctsu_ctrl_config01,
    .p_cfg  = &g_qe_ctsu_cfg_config01,
    .p_api  = &g_ctsu_on_ctsu,
};

/* Static storage starts this zeroed, so the status word begins with no button touched. */
touch_instance_ctrl_t g_qe_touch_ctrl_config01;

/* Hysteresis 5 % of the threshold, rounded down. */
const touch_button_cfg_t g_qe_touch_button_cfg_config01[] =
{
    { .elem_index = 0, .threshold = 6505, .hysteresis = 325 },
    { .elem_index = 1, .threshold = 6532, .hysteresis = 326 },
};

/* With on_freq 3, three scans over the touch level only count up and the fourth sets the status
   bit; release works alike. For button 0 at reference 15000, touch needs a count above 21505 and
   release one below 21180. A cancel_freq of 0 lets a touch last indefinitely. */
const touch_cfg_t g_qe_touch_cfg_config01 =
{
    .p_buttons       = g_qe_touch_button_cfg_config01,
    .p_sliders       = NULL,
    .p_wheels        = NULL,
    .p_pad           = NULL,
    .num_buttons     = 2,
    .num_sliders     = 0,
    .num_wheels      = 0,
    .on_freq         = 3,
    .off_freq        = 3,
    .drift_freq      = 255,
    .cancel_freq     = 0,
    .number          = 0,
    .p_ctsu_instance = &g_qe_ctsu_instance_config01,
    .p_uart_instance = NULL,
    .p_context       = NULL,
    .p_extend        = NULL,
};

/* qe_touch_main takes p_ctrl and p_cfg from here but calls the RM_TOUCH functions directly. */
const touch_instance_t g_qe_touch_instance_config01 =
{
    .p_ctrl = &g_qe_touch_ctrl_config01,
    .p_cfg  = &g_qe_touch_cfg_config01,
    .p_api  = &g_touch_on_ctsu,
};
