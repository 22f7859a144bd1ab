// `./vboard run` builds only what it runs: a program that does not compile stops nobody else, and a
// rebuild after an edit says that it is building. On a build of its own, with a folder of further
// programs (one broken, one a copy of greeter) that only this test adds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli_runner.hpp"

namespace {

namespace fs = std::filesystem;
using cli_runner::shell;
using cli_runner::slurp;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class BuildIsolation : public testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(base_);
    write(extra_ / "broken/board.yaml", "summary: a program that does not compile\nconsole: none\n");
    write(extra_ / "broken/src/hal_entry.c", "void hal_entry(void) { this_is_not_declared = 1; }\n");
    fs::copy(fs::path(VBOARD_SOURCE_DIR) / "greeter", extra_ / "twin", fs::copy_options::recursive);
  }
  void TearDown() override { fs::remove_all(base_); }

  // `./vboard ARGS` from the source folder, on this test's build and its further programs.
  cli_runner::Result vboard(const std::string& args) const {
    return shell("cd " + std::string(VBOARD_SOURCE_DIR) + " && VBOARD_BUILD_DIR=" + (base_ / "build").string() +
                 " VBOARD_EXTRA_PROGRAMS=" + extra_.string() + " ./vboard " + args);
  }

  const fs::path base_ = fs::path(testing::TempDir()) / ("vboard_build_isolation_" + std::to_string(getpid()));
  const fs::path extra_ = base_ / "programs";
};

TEST_F(BuildIsolation, ABrokenProgramStopsOnlyItselfAndARebuildSaysItIsBuilding) {
  // First use: configured and built, the broken program left alone.
  auto r = vboard("run greeter --for 10ms");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("float_i=66.20"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("[vboard] building"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("this_is_not_declared"), std::string::npos) << r.err;

  // Nothing changed: nothing to say about building.
  r = vboard("run greeter --for 10ms");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("building"), std::string::npos) << r.err;

  r = vboard("run twin --for 10ms");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("char_i='hello e2studio'"), std::string::npos) << r.out;

  // An edit to the program is rebuilt, and the run says so before it shows the new text.
  const fs::path source = extra_ / "twin/src/hal_entry.c";
  std::string text = slurp(source.string());
  const auto at = text.find("hello e2studio");
  ASSERT_NE(at, std::string::npos);
  write(source, text.replace(at, 14, "hello twin"));
  r = vboard("run twin --for 10ms");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("[vboard] building vboard-cli fw_twin"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("char_i='hello twin'"), std::string::npos) << r.out;

  // The broken program itself: its compile error and usage status, and greeter still runs afterwards.
  r = vboard("run broken --for 10ms");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("broken/src/hal_entry.c"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("this_is_not_declared"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[vboard] build failed"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");

  r = vboard("run greeter --for 10ms");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("float_i=66.20"), std::string::npos) << r.out;
}

}  // namespace
