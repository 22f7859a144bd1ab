/* Generated configuration of the program's instances. */
#ifndef HAL_DATA_H_
#define HAL_DATA_H_

#include <stdint.h>
#include "bsp_api.h"
#include "common_data.h"

#endif
