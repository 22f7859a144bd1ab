/* Generated sizes of the touch judgement for this program: one touch instance with two buttons. */
#ifndef TOUCH_DEFINE_H
#define TOUCH_DEFINE_H

#define TOUCH_CFG_NUM_BUTTONS (2U)
#define TOUCH_CFG_MAX_ELEMENTS (2U)

#endif
