/* Generated configuration of the program's instances: the sensing unit's instance is in
 * qe_gen/touch_tables, beside the touch instance that uses it. */
#include "hal_data.h"
