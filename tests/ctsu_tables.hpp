// padlamp's sensing unit configuration for the tests: its two elements on TS11 and TS12, self
// multi-scan, offset tuning, a moving average of four, slots 0 to 2.
#pragma once

#include "r_ctsu_api.h"

namespace ctsu_tables {

inline constexpr ctsu_element_cfg_t kElements[] = {{CTSU_SSDIV_0800, 170, 1, 12}, {CTSU_SSDIV_0800, 171, 1, 12}};

// With `num_rx` below 2 the unit has only TS11.
inline ctsu_cfg_t padlamp(void (*callback)(ctsu_callback_args_t*) = nullptr, uint8_t num_rx = 2) {
  ctsu_cfg_t c{};
  c.cap = CTSU_CAP_SOFTWARE;
  c.atune12 = CTSU_ATUNE12_80UA;
  c.md = CTSU_MODE_SELF_MULTI_SCAN;
  c.ctsuchac1 = num_rx < 2 ? 0x08 : 0x18;
  c.p_elements = kElements;
  c.num_rx = num_rx;
  c.num_moving_average = 4;
  c.tunning_enable = true;
  c.p_callback = callback;
  c.write_irq = 0;
  c.read_irq = 1;
  c.end_irq = 2;
  c.tuning_self_target_value = 15360;
  c.tuning_mutual_target_value = 10240;
  return c;
}

}  // namespace ctsu_tables
