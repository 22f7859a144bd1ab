// The suite's main: every run of it works in a folder of its own, made fresh under TEST_TMPDIR (or
// TMPDIR, or /tmp) and removed at the end, so two runs on one machine never share a file. The tests
// reach it as testing::TempDir(), and the commands they start find it in TEST_TMPDIR.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const char* parent = std::getenv("TEST_TMPDIR");
  if (parent == nullptr || *parent == '\0') parent = std::getenv("TMPDIR");
  std::string pattern = std::string(parent != nullptr && *parent != '\0' ? parent : "/tmp") + "/vboard-tests-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::cerr << "cannot make a folder for the tests from " << pattern << '\n';
    return 2;
  }
  setenv("TEST_TMPDIR", pattern.c_str(), 1);
  const int status = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
  return status;
}
