// Bad input from the user (an option, a scenario, a manifest, a value): reported as one line, exit status 2.
#pragma once

#include <stdexcept>

namespace vboard {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace vboard
