// Every program's firmware under the address and undefined-behaviour sanitizers: the suite runs the plain
// images (compiled as in the release build, so tests see the instants users see); here the same sources,
// built with the sanitizers, run for a while and must do what the plain image does, with no report.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/manifest.hpp"
#include "cli/session.hpp"

namespace {

struct Outcome {
  std::size_t faults;
  std::size_t assertions;
  std::string halted;
};

Outcome run(const std::string& program, const std::string& image) {
  vboard::Session s(program, image);
  s.board().on_warning = [](const std::string&) {};
  s.start();
  s.run_for(vb::ms(500));
  return {s.board().faults.size(), s.board().assertions.size(), s.board().halted};
}

TEST(SanitizedFirmware, EveryProgramRunsAsItsPlainImageDoes) {
  const std::filesystem::path folder = vboard::program_dir() + "/sanitized";
  std::size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const auto file = entry.path().filename().string();  // libfw_NAME.so
    if (file.rfind("libfw_", 0) != 0 || entry.path().extension() != ".so") continue;
    const auto program = file.substr(6, file.size() - 9);
    SCOPED_TRACE(program);
    const auto plain = run(program, "");
    const auto checked = run(program, entry.path().string());
    EXPECT_EQ(checked.faults, plain.faults);
    EXPECT_EQ(checked.assertions, plain.assertions);
    EXPECT_EQ(checked.halted, plain.halted);
    ++seen;
  }
  EXPECT_GT(seen, 0u) << "no sanitized images in " << folder;
}

}  // namespace
