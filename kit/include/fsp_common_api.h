/* Common definitions of the driver kit: result codes and helper macros. */
#ifndef FSP_COMMON_API_H
#define FSP_COMMON_API_H

#include <stdint.h>
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
/* Opens a C linkage block in C++, so that C and C++ sources agree on the unmangled symbol names.
   The brace stays open until FSP_CPP_FOOTER, so the two must be used in pairs; in C both expand to
   nothing, because extern "C" is not valid there. */
#define FSP_CPP_HEADER extern "C" {
#define FSP_CPP_FOOTER }
#else
#define FSP_CPP_HEADER
#define FSP_CPP_FOOTER
#endif

/* The cast to void counts as a use and silences the unused-parameter warning. The caller supplies
   the semicolon. */
#define FSP_PARAMETER_NOT_USED(p) (void) ((p))

/* Enumerations whose values travel in one byte (levels, callback events). */
#define FSP_ENUM_ONE_BYTE __attribute__((packed))

FSP_CPP_HEADER

/* Result of every kit operation. FSP_SUCCESS is 0; everything else is a failure. */
typedef enum e_fsp_err
{
    FSP_SUCCESS                = 0,
    FSP_ERR_ASSERTION          = 1,
    FSP_ERR_INVALID_POINTER    = 2,
    FSP_ERR_INVALID_ARGUMENT   = 3,
    FSP_ERR_INVALID_CHANNEL    = 4,
    FSP_ERR_INVALID_MODE       = 5,
    FSP_ERR_UNSUPPORTED        = 6,
    FSP_ERR_NOT_OPEN           = 7,
    FSP_ERR_IN_USE             = 8,
    FSP_ERR_OUT_OF_MEMORY      = 9,
    FSP_ERR_HW_LOCKED          = 10,
    FSP_ERR_IRQ_BSP_DISABLED   = 11,
    FSP_ERR_OVERFLOW           = 12,
    FSP_ERR_UNDERFLOW          = 13,
    FSP_ERR_ALREADY_OPEN       = 14,
    FSP_ERR_APPROXIMATION      = 15,
    FSP_ERR_CLAMPED            = 16,
    FSP_ERR_INVALID_RATE       = 17,
    FSP_ERR_ABORTED            = 18,
    FSP_ERR_NOT_ENABLED        = 19,
    FSP_ERR_TIMEOUT            = 20,
    FSP_ERR_INVALID_BLOCKS     = 21,
    FSP_ERR_INVALID_ADDRESS    = 22,
    FSP_ERR_INVALID_SIZE       = 23,
    FSP_ERR_WRITE_FAILED       = 24,
    FSP_ERR_ERASE_FAILED       = 25,
    FSP_ERR_INVALID_COMMAND    = 26,
    FSP_ERR_INVALID_HW_CONDITION = 27,
    FSP_ERR_INVALID_FACTORY_FLASH = 28,
    FSP_ERR_INVALID_STATE      = 30,
    FSP_ERR_NOT_ERASED         = 31,
    FSP_ERR_SECTOR_RELEASE_FAILED = 32,
    FSP_ERR_NOT_INITIALIZED    = 33,
    FSP_ERR_NOT_FOUND          = 34,
    FSP_ERR_NO_CALLBACK_MEMORY = 35,
    FSP_ERR_BUFFER_EMPTY       = 36,
    FSP_ERR_INVALID_DATA       = 37,
    FSP_ERR_INTERNAL           = 38,
    FSP_ERR_WAIT_ABORTED       = 39,
    FSP_ERR_TRANSFER_BUSY      = 0x3000,
    FSP_ERR_WRITE_OVERFLOW     = 0x4000,
    FSP_ERR_RTC_INVALID_TIME   = 0x5000,
    /* The values from here are decimal: 6000 is 0x1770, below the 0x3000 (12288) of
       FSP_ERR_TRANSFER_BUSY, so the list is not in ascending order and position says nothing about
       value. */
    FSP_ERR_CTSU_SCANNING      = 6000,
    FSP_ERR_CTSU_NOT_GET_DATA  = 6001,
    FSP_ERR_CTSU_INCOMPLETE_TUNING = 6002,
    FSP_ERR_CTSU_DIAG_NOT_YET  = 6003,
    FSP_ERR_CTSU_DIAG_LDO_OVER_VOLTAGE = 6004,
    FSP_ERR_CTSU_DIAG_CCO_HIGH = 6005,
    FSP_ERR_CTSU_DIAG_CCO_LOW  = 6006,
    FSP_ERR_CTSU_DIAG_SSCG     = 6007,
    FSP_ERR_CTSU_DIAG_DAC      = 6008,
    FSP_ERR_CTSU_DIAG_OUTPUT_VOLTAGE = 6009,
    FSP_ERR_CTSU_DIAG_OVER_VOLTAGE = 6010,
    FSP_ERR_CTSU_DIAG_OVER_CURRENT = 6011,
    FSP_ERR_CTSU_DIAG_LOAD_RESISTANCE = 6012,
    FSP_ERR_CTSU_DIAG_CURRENT_SOURCE = 6013,
    FSP_ERR_CTSU_DIAG_SENSCLK_GAIN = 6014,
    FSP_ERR_CTSU_DIAG_SUCLK_GAIN = 6015,
    FSP_ERR_CTSU_DIAG_CLOCK_RECOVERY = 6016,
    FSP_ERR_CTSU_DIAG_CFC_GAIN = 6017,
    /* 0x10000 needs 17 bits. Cut down to a uint16_t it would become 0 and compare equal to
       FSP_SUCCESS, so keep results in fsp_err_t. */
    FSP_ERR_INVALID_LINK       = 0x10000,
} fsp_err_t;

/* Version record of a kit module. */
typedef union st_fsp_version
{
    /* Overlays the four bytes below. On a little-endian core, code 2.1 with API 1.3 reads as
       0x01030201, so comparing two values ranks the API major number first and the code minor
       number last. */
    uint32_t version_id;
    struct
    {
        uint8_t code_version_minor;
        uint8_t code_version_major;
        uint8_t api_version_minor;
        uint8_t api_version_major;
    };
} fsp_version_t;

FSP_CPP_FOOTER

#endif
