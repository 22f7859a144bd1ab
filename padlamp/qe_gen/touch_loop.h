/* Generated touch application loop. */
#ifndef TOUCH_LOOP_H
#define TOUCH_LOOP_H

#include <stdint.h>

/* Status word of the last successful judgement: bit n set while button n is touched. */
extern uint64_t button_status;

/* Opens the touch instance and runs the scan, judge and LED loop; never returns. */
void qe_touch_main(void);

#endif
