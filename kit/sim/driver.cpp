#include "kit/sim/driver.hpp"

#include <vector>

namespace kit::sim {

namespace {

// Every driver's state, registered as the drivers' tables are constructed (before main).
std::vector<DriverState*>& registry() {
  static std::vector<DriverState*> all;
  return all;
}

class DriverReset final : public vb::Device {
 public:
  void reset() override { clear_driver_state(); }
};

}  // namespace

DriverState::DriverState() { registry().push_back(this); }

void clear_driver_state() {
  for (DriverState* s : registry()) s->clear();
}

void add_driver_reset(vb::Machine& board) { board.add<DriverReset>(); }

}  // namespace kit::sim
