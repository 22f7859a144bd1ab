/* Data transfer interface: the transfer description a transfer unit executes, its configuration, and the
 * operation table of a transfer driver (the data transfer controller's, r_dtc.h). Other drivers point to
 * their transfer units through transfer_instance_t; a driver configured without one holds NULL there.
 *
 * The description is the controller's own record in memory: the controller reads it at each activation
 * and writes the updated addresses and counts back into it, so it must stay in writable memory for as long
 * as the transfer is open. */
#ifndef R_TRANSFER_API_H
#define R_TRANSFER_API_H

#include "bsp_api.h"

FSP_CPP_HEADER

typedef void transfer_ctrl_t;

/* What one activation moves. */
typedef enum e_transfer_mode
{
    TRANSFER_MODE_NORMAL = 0,           ///< One unit per activation, `length` activations in all
    TRANSFER_MODE_REPEAT = 1,           ///< One unit per activation; after `length` units the repeat area starts again
    TRANSFER_MODE_BLOCK  = 2,           ///< One block of `length` units per activation, `num_blocks` blocks in all
} transfer_mode_t;

/* Size of one unit. */
typedef enum e_transfer_size
{
    TRANSFER_SIZE_1_BYTE = 0,
    TRANSFER_SIZE_2_BYTE = 1,
    TRANSFER_SIZE_4_BYTE = 2,
} transfer_size_t;

/* How an address moves after each unit. */
typedef enum e_transfer_addr_mode
{
    TRANSFER_ADDR_MODE_FIXED       = 0, ///< Stays
    TRANSFER_ADDR_MODE_OFFSET      = 1, ///< Not available on the transfer controller: stays
    TRANSFER_ADDR_MODE_INCREMENTED = 2, ///< Up by the unit size
    TRANSFER_ADDR_MODE_DECREMENTED = 3, ///< Down by the unit size
} transfer_addr_mode_t;

/* Which side returns to its start after a repeat or a block. */
typedef enum e_transfer_repeat_area
{
    TRANSFER_REPEAT_AREA_DESTINATION = 0,
    TRANSFER_REPEAT_AREA_SOURCE      = 1,
} transfer_repeat_area_t;

/* When the activating interrupt goes on to the processor. */
typedef enum e_transfer_irq
{
    TRANSFER_IRQ_END  = 0,              ///< After the last transfer
    TRANSFER_IRQ_EACH = 1,              ///< After every activation
} transfer_irq_t;

/* Chaining to the next description. */
typedef enum e_transfer_chain_mode
{
    TRANSFER_CHAIN_MODE_DISABLED = 0,   ///< No chain
    TRANSFER_CHAIN_MODE_EACH     = 2,   ///< The next description after every activation
    TRANSFER_CHAIN_MODE_END      = 3,   ///< The next description after the last transfer
} transfer_chain_mode_t;

/* The transfer description. The settings word holds the fields as the controller reads them: mode, size
 * and source address mode in its top byte, chain, interrupt, repeat area and destination address mode in
 * the byte below. In repeat and block modes, once the transfer is opened, `length` holds the size in its
 * high byte and the remaining count in its low byte (0 standing for 256). */
typedef struct st_transfer_info
{
    union
    {
        struct
        {
            uint32_t                           : 16;
            uint32_t                           : 2;
            transfer_addr_mode_t   dest_addr_mode : 2; ///< Destination address mode
            transfer_repeat_area_t repeat_area    : 1; ///< Side that returns to its start
            transfer_irq_t         irq            : 1; ///< When the interrupt goes on to the processor
            transfer_chain_mode_t  chain_mode     : 2; ///< Chain mode
            uint32_t                           : 2;
            transfer_addr_mode_t   src_addr_mode  : 2; ///< Source address mode
            transfer_size_t        size           : 2; ///< Unit size
            transfer_mode_t        mode           : 2; ///< Transfer mode
        };
        uint32_t transfer_settings_word;
    };
    void const * volatile p_src;        ///< Source address
    void * volatile       p_dest;       ///< Destination address
    volatile uint16_t     num_blocks;   ///< Blocks to transfer (block mode)
    volatile uint16_t     length;       ///< Units per transfer (normal mode), per repeat or per block
} transfer_info_t;

/* Configuration of a transfer unit: its description and the driver's extension. */
typedef struct st_transfer_cfg
{
    transfer_info_t * p_info;           ///< Description executed at each activation
    void const      * p_extend;         ///< Driver extension (dtc_extended_cfg_t for the controller)
} transfer_cfg_t;

/* Software start of a transfer (the direct memory access controller's; the transfer controller has none). */
typedef enum e_transfer_start_mode
{
    TRANSFER_START_MODE_SINGLE = 0,     ///< One transfer per start
    TRANSFER_START_MODE_REPEAT = 1,     ///< Transfers until done
} transfer_start_mode_t;

/* What the information operation reports. */
typedef struct st_transfer_properties
{
    uint32_t block_count_max;           ///< Most blocks one transfer can have (0 outside block mode)
    uint32_t block_count_remaining;     ///< Blocks still to transfer
    uint32_t transfer_length_max;       ///< Most units per transfer, repeat or block
    uint32_t transfer_length_remaining; ///< Units still to transfer in this transfer, repeat or block
} transfer_properties_t;

/* Operation table of a transfer driver. */
typedef struct st_transfer_api
{
    fsp_err_t (* open)(transfer_ctrl_t * const p_ctrl, transfer_cfg_t const * const p_cfg);
    fsp_err_t (* reconfigure)(transfer_ctrl_t * const p_ctrl, transfer_info_t * p_info);
    fsp_err_t (* reset)(transfer_ctrl_t * const p_ctrl, void const * p_src, void * p_dest,
                        uint16_t const num_transfers);
    fsp_err_t (* enable)(transfer_ctrl_t * const p_ctrl);
    fsp_err_t (* disable)(transfer_ctrl_t * const p_ctrl);
    fsp_err_t (* softwareStart)(transfer_ctrl_t * const p_ctrl, transfer_start_mode_t mode);
    fsp_err_t (* softwareStop)(transfer_ctrl_t * const p_ctrl);
    fsp_err_t (* infoGet)(transfer_ctrl_t * const p_ctrl, transfer_properties_t * const p_properties);
    fsp_err_t (* close)(transfer_ctrl_t * const p_ctrl);
} transfer_api_t;

/* Instance record: control block, configuration and operation table. */
typedef struct st_transfer_instance
{
    transfer_ctrl_t      * p_ctrl;
    transfer_cfg_t const * p_cfg;
    transfer_api_t const * p_api;
} transfer_instance_t;

FSP_CPP_FOOTER

#endif
