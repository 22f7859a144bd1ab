// Scenario files of any content: parsed, checked and run (each scenario bounded to a short span of virtual
// time). A bad file is one clear error; nothing it holds crashes the runner or leaks. The runs work in a
// folder of their own, and a file that names a place for a screenshot by a path that could leave it is
// not an input to keep (nor one with a backslash, which could escape one), so that no input writes outside
// it.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/scenario.hpp"
#include "cli/usage.hpp"
#include "tests/fuzz/fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vboard;
  static const std::string path = [] {
    char name[] = "/tmp/vboard-fuzz-scenario-XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    return std::string(name);
  }();
  vboard::fuzz::work_in_own_folder("scenario");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (text.find("save") != std::string_view::npos && text.find_first_of("/\\") != std::string_view::npos) return -1;
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ScenarioOptions options;
  options.quiet = true;
  options.longest = vb::ms(20);
  std::ostringstream log;
  try {
    run_scenarios({path}, options, log);
  } catch (const UsageError&) {
    // Bad input, said in one line: what the runner must do with it.
  }
  return 0;
}
