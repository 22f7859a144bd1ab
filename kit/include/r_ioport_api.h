/* I/O port driver interface: pin configuration words, pin tables and the port operations. */
#ifndef R_IOPORT_API_H
#define R_IOPORT_API_H

#include "bsp_api.h"

/* Describes pin setup as data and the calls that act on it. A pin's setup is one 32-bit word,
   built by OR-ing option bits with a peripheral number; words are paired with pins in a table,
   which open and pinsCfg accept whole, while pinCfg takes a single word. Generic code holds an
   instance record and calls through its p_api, passing its p_ctrl. */
FSP_CPP_HEADER

/* Bits of the pin configuration word. */
typedef enum e_ioport_cfg_options
{
    /* Zero, like OUTPUT_LOW: it adds nothing to a word and cannot be tested with a bitwise AND;
       check that the OUTPUT bit is clear instead. */
    IOPORT_CFG_PORT_DIRECTION_INPUT  = 0x00000000,
    IOPORT_CFG_PORT_DIRECTION_OUTPUT = 0x00000004,
    IOPORT_CFG_PORT_OUTPUT_LOW       = 0x00000000,
    IOPORT_CFG_PORT_OUTPUT_HIGH      = 0x00000001,
    IOPORT_CFG_PULLUP_ENABLE         = 0x00000010,
    IOPORT_CFG_PIM_TTL               = 0x00000020,
    IOPORT_CFG_NMOS_ENABLE           = 0x00000040,
    IOPORT_CFG_PMOS_ENABLE           = 0x00000080,
    IOPORT_CFG_DRIVE_MID             = 0x00000400,
    IOPORT_CFG_DRIVE_HS_HIGH         = 0x00000800,
    /* Both drive bits together: 0x400 | 0x800 = 0xC00, so OR-ing MID with HS_HIGH selects this
       value. */
    IOPORT_CFG_DRIVE_HIGH            = 0x00000C00,
    IOPORT_CFG_EVENT_RISING_EDGE     = 0x00001000,
    IOPORT_CFG_EVENT_FALLING_EDGE    = 0x00002000,
    /* Equals RISING_EDGE | FALLING_EDGE, 0x1000 | 0x2000. */
    IOPORT_CFG_EVENT_BOTH_EDGES      = 0x00003000,
    IOPORT_CFG_IRQ_ENABLE            = 0x00004000,
    IOPORT_CFG_ANALOG_ENABLE         = 0x00008000,
    IOPORT_CFG_PERIPHERAL_PIN        = 0x00010000,
} ioport_cfg_options_t;

/* Peripheral function numbers, in bits 24-28 of the configuration word. */
typedef enum e_ioport_peripheral
{
    IOPORT_PERIPHERAL_IO             = (0x00UL << 24),
    /* Same value as IOPORT_PERIPHERAL_IO, so a switch cannot have a case for both. */
    IOPORT_PERIPHERAL_DEBUG          = (0x00UL << 24),
    IOPORT_PERIPHERAL_AGT            = (0x01UL << 24),
    IOPORT_PERIPHERAL_GPT0           = (0x02UL << 24),
    IOPORT_PERIPHERAL_GPT1           = (0x03UL << 24),
    IOPORT_PERIPHERAL_SCI0_2_4_6_8   = (0x04UL << 24),
    IOPORT_PERIPHERAL_SCI1_3_5_7_9   = (0x05UL << 24),
    IOPORT_PERIPHERAL_SPI            = (0x06UL << 24),
    /* OR-ed with IOPORT_CFG_PERIPHERAL_PIN this gives 0x07010000. Combine only one peripheral
       number per word, since two would merge into another number. */
    IOPORT_PERIPHERAL_IIC            = (0x07UL << 24),
    IOPORT_PERIPHERAL_KEY            = (0x08UL << 24),
    IOPORT_PERIPHERAL_CLKOUT_COMP_RTC = (0x09UL << 24),
    IOPORT_PERIPHERAL_CAC_AD         = (0x0AUL << 24),
    IOPORT_PERIPHERAL_BUS            = (0x0BUL << 24),
    IOPORT_PERIPHERAL_CTSU           = (0x0CUL << 24),
    IOPORT_PERIPHERAL_CAN            = (0x10UL << 24),
    IOPORT_PERIPHERAL_QSPI           = (0x11UL << 24),
    IOPORT_PERIPHERAL_SSI            = (0x12UL << 24),
    IOPORT_PERIPHERAL_USB_FS         = (0x13UL << 24),
} ioport_peripheral_t;

/* One entry of a pin table. */
typedef struct st_ioport_pin_cfg
{
    uint32_t          pin_cfg;
    bsp_io_port_pin_t pin;
} ioport_pin_cfg_t;

/* A pin table. */
typedef struct st_ioport_cfg
{
    /* Must match the length of the array below, as the pointer carries no size. */
    uint16_t                 number_of_pins;
    ioport_pin_cfg_t const * p_pin_cfg_data;
    void const             * p_extend;
} ioport_cfg_t;

/* Being void, it lets each driver pass its own control block type, but the compiler cannot catch a
   wrong one. */
typedef void ioport_ctrl_t;

/* Operation table of the I/O port driver. */
typedef struct st_ioport_api
{
    fsp_err_t (* open)(ioport_ctrl_t * const p_ctrl, const ioport_cfg_t * p_cfg);
    fsp_err_t (* close)(ioport_ctrl_t * const p_ctrl);
    fsp_err_t (* pinsCfg)(ioport_ctrl_t * const p_ctrl, const ioport_cfg_t * p_cfg);
    fsp_err_t (* pinCfg)(ioport_ctrl_t * const p_ctrl, bsp_io_port_pin_t pin, uint32_t cfg);
    fsp_err_t (* pinRead)(ioport_ctrl_t * const p_ctrl, bsp_io_port_pin_t pin, bsp_io_level_t * p_pin_value);
    fsp_err_t (* pinWrite)(ioport_ctrl_t * const p_ctrl, bsp_io_port_pin_t pin, bsp_io_level_t level);
} ioport_api_t;

/* Instance record: control block, pin table and operation table. */
typedef struct st_ioport_instance
{
    ioport_ctrl_t      * p_ctrl;
    ioport_cfg_t const * p_cfg;
    ioport_api_t const * p_api;
} ioport_instance_t;

FSP_CPP_FOOTER

#endif
