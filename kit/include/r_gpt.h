/* Timer driver on the general-purpose PWM timer (GPT). */
#ifndef R_GPT_H
#define R_GPT_H

#include "r_timer_api.h"

FSP_CPP_HEADER

/* Output pins of a channel, for the duty-cycle operation. */
typedef enum e_gpt_io_pin
{
    GPT_IO_PIN_GTIOCA          = 0,
    GPT_IO_PIN_GTIOCB          = 1,
    GPT_IO_PIN_GTIOCA_AND_GTIOCB = 2,
} gpt_io_pin_t;

/* Level of an output pin. */
typedef enum e_gpt_pin_level
{
    GPT_PIN_LEVEL_LOW  = 0,
    GPT_PIN_LEVEL_HIGH = 1,
} gpt_pin_level_t;

/* One output pin of a channel. */
typedef struct st_gpt_output_pin
{
    uint8_t         output_enabled;     ///< 1: the channel drives the pin
    gpt_pin_level_t stop_level;         ///< Level of the pin while the counter is stopped
} gpt_output_pin_t;

/* Hardware sources that start, stop, clear, capture or count; ORed together. */
typedef enum e_gpt_source
{
    GPT_SOURCE_NONE                 = 0,
    GPT_SOURCE_GTETRGA_RISING       = (1UL << 0),
    GPT_SOURCE_GTETRGA_FALLING      = (1UL << 1),
    GPT_SOURCE_GTETRGB_RISING       = (1UL << 2),
    GPT_SOURCE_GTETRGB_FALLING      = (1UL << 3),
    GPT_SOURCE_GTETRGC_RISING       = (1UL << 4),
    GPT_SOURCE_GTETRGC_FALLING      = (1UL << 5),
    GPT_SOURCE_GTETRGD_RISING       = (1UL << 6),
    GPT_SOURCE_GTETRGD_FALLING      = (1UL << 7),
    GPT_SOURCE_GTIOCA_RISING_WHILE_GTIOCB_LOW  = (1UL << 8),
    GPT_SOURCE_GTIOCA_RISING_WHILE_GTIOCB_HIGH = (1UL << 9),
    GPT_SOURCE_GTIOCA_FALLING_WHILE_GTIOCB_LOW  = (1UL << 10),
    GPT_SOURCE_GTIOCA_FALLING_WHILE_GTIOCB_HIGH = (1UL << 11),
    GPT_SOURCE_GTIOCB_RISING_WHILE_GTIOCA_LOW  = (1UL << 12),
    GPT_SOURCE_GTIOCB_RISING_WHILE_GTIOCA_HIGH = (1UL << 13),
    GPT_SOURCE_GTIOCB_FALLING_WHILE_GTIOCA_LOW  = (1UL << 14),
    GPT_SOURCE_GTIOCB_FALLING_WHILE_GTIOCA_HIGH = (1UL << 15),
    GPT_SOURCE_GPT_A                = (1UL << 16),
    GPT_SOURCE_GPT_B                = (1UL << 17),
    GPT_SOURCE_GPT_C                = (1UL << 18),
    GPT_SOURCE_GPT_D                = (1UL << 19),
    GPT_SOURCE_GPT_E                = (1UL << 20),
    GPT_SOURCE_GPT_F                = (1UL << 21),
    GPT_SOURCE_GPT_G                = (1UL << 22),
    GPT_SOURCE_GPT_H                = (1UL << 23),
} gpt_source_t;

/* Noise filter on a capture input. */
typedef enum e_gpt_capture_filter
{
    GPT_CAPTURE_FILTER_NONE         = 0,
    GPT_CAPTURE_FILTER_PCLKD_DIV_1  = 1,
    GPT_CAPTURE_FILTER_PCLKD_DIV_4  = 3,
    GPT_CAPTURE_FILTER_PCLKD_DIV_16 = 5,
    GPT_CAPTURE_FILTER_PCLKD_DIV_64 = 7,
} gpt_capture_filter_t;

/* I/O control register word of a channel. 0 lets the driver derive the pin control from the mode. */
typedef union u_gpt_gtior_setting
{
    uint32_t gtior;

    struct
    {
        uint32_t gtioa  : 5;            ///< Output function of pin A
        uint32_t        : 1;
        uint32_t oadflt : 1;            ///< Pin A level while stopped
        uint32_t oahld  : 1;            ///< Pin A keeps its level on start and stop
        uint32_t oae    : 1;            ///< Pin A output enabled
        uint32_t oadf   : 2;            ///< Pin A level when output is disabled
        uint32_t        : 2;
        uint32_t nfaen  : 1;            ///< Pin A noise filter on
        uint32_t nfcsa  : 2;            ///< Pin A noise filter clock
        uint32_t gtiob  : 5;            ///< Output function of pin B
        uint32_t        : 1;
        uint32_t obdflt : 1;            ///< Pin B level while stopped
        uint32_t obhld  : 1;            ///< Pin B keeps its level on start and stop
        uint32_t obe    : 1;            ///< Pin B output enabled
        uint32_t obdf   : 2;            ///< Pin B level when output is disabled
        uint32_t        : 2;
        uint32_t nfben  : 1;            ///< Pin B noise filter on
        uint32_t nfcsb  : 2;            ///< Pin B noise filter clock
    } gtior_b;
} gpt_gtior_setting_t;

/* Further settings of the PWM modes. */
typedef struct st_gpt_extended_pwm_cfg
{
    uint8_t   trough_ipl;               ///< Trough interrupt priority (triangle waves)
    IRQn_Type trough_irq;               ///< Trough interrupt slot, FSP_INVALID_VECTOR for none
    uint32_t  dead_time_count_up;       ///< Dead time while counting up
    uint32_t  dead_time_count_down;     ///< Dead time while counting down
    uint32_t  adc_a_compare_match;      ///< Compare value that triggers ADC A
    uint32_t  adc_b_compare_match;      ///< Compare value that triggers ADC B
} gpt_extended_pwm_cfg_t;

/* Extension of the timer configuration for this driver. */
typedef struct st_gpt_extended_cfg
{
    gpt_output_pin_t gtioca;            ///< Output pin A
    gpt_output_pin_t gtiocb;            ///< Output pin B
    gpt_source_t     start_source;      ///< Hardware start sources
    gpt_source_t     stop_source;       ///< Hardware stop sources
    gpt_source_t     clear_source;      ///< Hardware clear sources
    gpt_source_t     capture_a_source;  ///< Capture A sources
    gpt_source_t     capture_b_source;  ///< Capture B sources
    gpt_source_t     count_up_source;   ///< Count-up sources (none: count the clock)
    gpt_source_t     count_down_source; ///< Count-down sources
    gpt_capture_filter_t capture_filter_gtioca; ///< Filter of capture input A
    gpt_capture_filter_t capture_filter_gtiocb; ///< Filter of capture input B
    uint8_t          capture_a_ipl;     ///< Capture A interrupt priority
    uint8_t          capture_b_ipl;     ///< Capture B interrupt priority
    IRQn_Type        capture_a_irq;     ///< Capture A interrupt slot, FSP_INVALID_VECTOR for none
    IRQn_Type        capture_b_irq;     ///< Capture B interrupt slot, FSP_INVALID_VECTOR for none
    gpt_extended_pwm_cfg_t const * p_pwm_cfg; ///< PWM settings, or NULL
    gpt_gtior_setting_t gtior_setting;  ///< I/O control word, 0 for the driver's own
} gpt_extended_cfg_t;

/* Control block of an instance: zero until opened, written only by the driver. */
typedef struct st_gpt_instance_ctrl
{
    uint32_t            open;           ///< Marks the instance open
    timer_cfg_t const * p_cfg;          ///< Configuration given at open
    uint32_t            channel_mask;   ///< Bit of the channel
    timer_variant_t     variant;        ///< Width of the counter

    void (* p_callback)(timer_callback_args_t * p_args); ///< Current callback
    void const            * p_context;                   ///< Current callback context
    timer_callback_args_t * p_callback_memory;           ///< Caller's record for the callback, or NULL

    uintptr_t kit_state[4];             ///< Further state of the driver's own
} gpt_instance_ctrl_t;

/* Operation table of this driver. */
extern const timer_api_t g_timer_on_gpt;

fsp_err_t R_GPT_Open(timer_ctrl_t * const p_ctrl, timer_cfg_t const * const p_cfg);
fsp_err_t R_GPT_Stop(timer_ctrl_t * const p_ctrl);
fsp_err_t R_GPT_Start(timer_ctrl_t * const p_ctrl);
fsp_err_t R_GPT_Reset(timer_ctrl_t * const p_ctrl);
fsp_err_t R_GPT_PeriodSet(timer_ctrl_t * const p_ctrl, uint32_t const period_counts);
fsp_err_t R_GPT_DutyCycleSet(timer_ctrl_t * const p_ctrl, uint32_t const duty_cycle_counts, uint32_t const pin);
fsp_err_t R_GPT_CounterSet(timer_ctrl_t * const p_ctrl, uint32_t counter);
fsp_err_t R_GPT_InfoGet(timer_ctrl_t * const p_ctrl, timer_info_t * const p_info);
fsp_err_t R_GPT_StatusGet(timer_ctrl_t * const p_ctrl, timer_status_t * const p_status);
fsp_err_t R_GPT_CallbackSet(timer_ctrl_t * const p_ctrl, void (* p_callback)(timer_callback_args_t *),
                            void const * const p_context, timer_callback_args_t * const p_callback_memory);
fsp_err_t R_GPT_Close(timer_ctrl_t * const p_ctrl);

/* Interrupt handlers of the driver, named in the program's slot table. */
void gpt_counter_overflow_isr(void);
void gpt_counter_underflow_isr(void);
void gpt_capture_a_isr(void);
void gpt_capture_b_isr(void);

FSP_CPP_FOOTER

#endif
