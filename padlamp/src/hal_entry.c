/* padlamp: two capacitive touch buttons, each lighting its LED while it alone is touched. */
#include "hal_data.h"
#include "touch_loop.h"

void hal_entry(void)
{
    qe_touch_main();
}
