/* Generated configuration of the program's instances: the capacitive sensing unit. */
#ifndef HAL_DATA_H_
#define HAL_DATA_H_

#include <stdint.h>
#include "bsp_api.h"
#include "common_data.h"
#include "vector_data.h"
#include "r_ctsu.h"
#include "r_ctsu_api.h"

#endif
