/* Program entry, called by the reset handler once start-up is complete. */
#include "hal_data.h"

int main(void)
{
    hal_entry();
    return 0;
}
