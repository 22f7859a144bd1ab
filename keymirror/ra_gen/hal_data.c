/* Generated configuration of the program's instances: none beyond the I/O port. */
#include "hal_data.h"
