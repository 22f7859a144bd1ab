/* Capacitive touch sensing unit interface: the unit's settings, the per-element measurement settings,
 * the scan-complete callback, the configuration and the operation table. */
#ifndef R_CTSU_API_H
#define R_CTSU_API_H

#include "bsp_api.h"
#include "r_transfer_api.h"

FSP_CPP_HEADER

/* What starts a scan. */
typedef enum e_ctsu_cap
{
    CTSU_CAP_SOFTWARE = 0,              ///< ScanStart starts it
    CTSU_CAP_EXTERNAL = 1,              ///< An event-link trigger starts it
} ctsu_cap_t;

/* Supply of the transmit pin driver. */
typedef enum e_ctsu_txvsel
{
    CTSU_TXVSEL_VCC            = 0,     ///< The I/O supply
    CTSU_TXVSEL_INTERNAL_POWER = 1,     ///< The unit's own internal supply
} ctsu_txvsel_t;

/* Second supply selection of the transmit pin driver. */
typedef enum e_ctsu_txvsel2
{
    CTSU_TXVSEL_MODE        = 0,        ///< As txvsel selects
    CTSU_TXVSEL_VCC_PRIVATE = 1,        ///< The I/O supply, for the transmit pins alone
} ctsu_txvsel2_t;

/* Power supply capacity of the unit. */
typedef enum e_ctsu_atune1
{
    CTSU_ATUNE1_NORMAL = 0,             ///< Normal output
    CTSU_ATUNE1_HIGH   = 1,             ///< High output
} ctsu_atune1_t;

/* Current range of the sensor counter (the offset current's full scale). */
typedef enum e_ctsu_atune12
{
    CTSU_ATUNE12_80UA  = 0,
    CTSU_ATUNE12_40UA  = 1,
    CTSU_ATUNE12_20UA  = 2,
    CTSU_ATUNE12_160UA = 3,
} ctsu_atune12_t;

/* Measurement mode. */
typedef enum e_ctsu_md
{
    CTSU_MODE_SELF_MULTI_SCAN   = 1,    ///< Self-capacitance, every enabled channel in turn
    CTSU_MODE_MUTUAL_FULL_SCAN  = 3,    ///< Mutual capacitance, every receive/transmit pair
    CTSU_MODE_MUTUAL_CFC_SCAN   = 7,    ///< Mutual capacitance, current-to-frequency
    CTSU_MODE_CURRENT_SCAN      = 9,    ///< Current measurement
    CTSU_MODE_CORRECTION_SCAN   = 17,   ///< Correction measurement
    CTSU_MODE_DIAGNOSIS_SCAN    = 33,   ///< Self diagnosis
} ctsu_md_t;

/* State of the channels not being measured. */
typedef enum e_ctsu_posel
{
    CTSU_POSEL_LOW_GPIO   = 0,          ///< Driven low as ports
    CTSU_POSEL_HI_Z       = 1,          ///< High impedance
    CTSU_POSEL_LOW        = 2,          ///< Driven low by the unit
    CTSU_POSEL_SAME_PULSE = 3,          ///< Driven with the measured channel's pulse
} ctsu_posel_t;

/* Spread-spectrum frequency division setting of an element. */
typedef enum e_ctsu_ssdiv
{
    CTSU_SSDIV_4000 = 0,
    CTSU_SSDIV_2000 = 1,
    CTSU_SSDIV_1330 = 2,
    CTSU_SSDIV_1000 = 3,
    CTSU_SSDIV_0800 = 4,
    CTSU_SSDIV_0670 = 5,
    CTSU_SSDIV_0570 = 6,
    CTSU_SSDIV_0500 = 7,
    CTSU_SSDIV_0440 = 8,
    CTSU_SSDIV_0400 = 9,
    CTSU_SSDIV_0360 = 10,
    CTSU_SSDIV_0330 = 11,
    CTSU_SSDIV_0310 = 12,
    CTSU_SSDIV_0290 = 13,
    CTSU_SSDIV_0270 = 14,
    CTSU_SSDIV_0000 = 15,
} ctsu_ssdiv_t;

/* Callback events of a completed scan: a counter overflow, and the ICOMP error added to it. */
typedef enum FSP_ENUM_ONE_BYTE e_ctsu_event
{
    CTSU_EVENT_SCAN_COMPLETE = 0,       ///< The scan ended normally
    CTSU_EVENT_OVERFLOW      = 1,       ///< A sensor counter overflowed
    CTSU_EVENT_ICOMP         = 2,       ///< The unit's ICOMP error flag was set
} ctsu_event_t;

/* Argument record of the scan-complete callback, valid during the call only. */
typedef struct st_ctsu_callback_args
{
    ctsu_event_t event;                 ///< What ended the scan
    void const * p_context;             ///< Context of the configuration
} ctsu_callback_args_t;

/* Measurement settings of one element (one enabled channel), written into the unit before it is
 * measured. */
typedef struct st_ctsu_element
{
    ctsu_ssdiv_t ssdiv;                 ///< Spread-spectrum frequency division
    uint16_t     so;                    ///< Sensor offset setting, 10 bits (offset tuning moves it)
    uint8_t      snum;                  ///< Measurement count setting: snum + 1 measurement units
    uint8_t      sdpa;                  ///< Base clock division: drive pulse at the unit's clock / (2 (sdpa + 1))
} ctsu_element_cfg_t;

struct st_adc_instance;

/* Configuration of a sensing unit instance. */
typedef struct st_ctsu_cfg
{
    ctsu_cap_t     cap;                 ///< What starts a scan
    ctsu_txvsel_t  txvsel;              ///< Transmit driver supply
    ctsu_txvsel2_t txvsel2;             ///< Second transmit driver supply selection
    ctsu_atune1_t  atune1;              ///< Power supply capacity
    ctsu_atune12_t atune12;             ///< Current range
    ctsu_md_t      md;                  ///< Measurement mode
    ctsu_posel_t   posel;               ///< State of the channels not measured
    uint8_t        ctsuchac0;           ///< Channel enable, TS00 to TS07 (bit n: TSn)
    uint8_t        ctsuchac1;           ///< Channel enable, TS08 to TS15
    uint8_t        ctsuchac2;           ///< Channel enable, TS16 to TS23
    uint8_t        ctsuchac3;           ///< Channel enable, TS24 to TS31
    uint8_t        ctsuchac4;           ///< Channel enable, TS32 to TS39
    uint8_t        ctsuchtrc0;          ///< Transmit channels among the enabled, TS00 to TS07
    uint8_t        ctsuchtrc1;
    uint8_t        ctsuchtrc2;
    uint8_t        ctsuchtrc3;
    uint8_t        ctsuchtrc4;
    ctsu_element_cfg_t const * p_elements; ///< One record per enabled channel, in channel order
    uint8_t        num_rx;              ///< Receive (self-capacitance) elements
    uint8_t        num_tx;              ///< Transmit elements
    uint16_t       num_moving_average;  ///< Scans in the moving average of the counts
    bool           tunning_enable;      ///< Offset tuning after open
    void (* p_callback)(ctsu_callback_args_t * p_args); ///< Scan-complete callback
    transfer_instance_t const * p_transfer_tx; ///< Transfer unit for the settings, or NULL
    transfer_instance_t const * p_transfer_rx; ///< Transfer unit for the counts, or NULL
    struct st_adc_instance const * p_adc_instance; ///< Converter for current measurement, or NULL
    IRQn_Type      write_irq;           ///< Slot of the write request (settings of the next channel)
    IRQn_Type      read_irq;            ///< Slot of the read request (counts of the channel measured)
    IRQn_Type      end_irq;             ///< Slot of the end of a scan
    void const   * p_context;           ///< Passed to the callback
    void const   * p_extend;            ///< Driver extension, NULL
    uint16_t       tuning_self_target_value;   ///< Count offset tuning aims at in self mode
    uint16_t       tuning_mutual_target_value; ///< Count offset tuning aims at in mutual mode
} ctsu_cfg_t;

typedef void ctsu_ctrl_t;

/* Operations of a sensing unit driver. */
typedef struct st_ctsu_api
{
    fsp_err_t (* open)(ctsu_ctrl_t * const p_ctrl, ctsu_cfg_t const * const p_cfg);
    fsp_err_t (* scanStart)(ctsu_ctrl_t * const p_ctrl);
    fsp_err_t (* dataGet)(ctsu_ctrl_t * const p_ctrl, uint16_t * p_data);
    fsp_err_t (* scanStop)(ctsu_ctrl_t * const p_ctrl);
    fsp_err_t (* callbackSet)(ctsu_ctrl_t * const p_ctrl, void (* p_callback)(ctsu_callback_args_t *),
                              void const * const p_context, ctsu_callback_args_t * const p_callback_memory);
    fsp_err_t (* close)(ctsu_ctrl_t * const p_ctrl);
} ctsu_api_t;

/* Instance record: control block, configuration and operation table. */
typedef struct st_ctsu_instance
{
    ctsu_ctrl_t      * p_ctrl;
    ctsu_cfg_t const * p_cfg;
    ctsu_api_t const * p_api;
} ctsu_instance_t;

FSP_CPP_FOOTER

#endif
