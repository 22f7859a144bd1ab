// Scripted scenarios: YAML files of steps run against one program, for users' tests and CI.
#pragma once

#include <ostream>
#include <string>

namespace vboard {

struct ScenarioResult {
  bool passed = false;
  std::string message;  // the failing step: which, what it expected, what it saw, and when
};

// Runs one scenario file. Throws UsageError for a file that cannot be read or is not a valid scenario.
ScenarioResult run_scenario(const std::string& path, std::ostream& log);

}  // namespace vboard
