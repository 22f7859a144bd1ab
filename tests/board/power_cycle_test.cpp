// Power-on resets of one board, as scenario files with many documents and fuzzing do them: each start
// runs the program afresh, whatever it stood in when the power went off, and the board keeps one firmware
// thread however often it is started.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/session.hpp"

namespace {

std::size_t threads_of_this_process() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(PowerCycle, EveryStartRunsTheProgramAfreshOnOneThread) {
  vboard::Session s("greeter");
  s.board().on_warning = [](const std::string&) {};
  std::string first;
  std::size_t threads = 0;
  for (int start = 0; start < 40; ++start) {
    s.start();
    // Power goes off at odd instants: inside a print, in a delay, between blocks.
    s.run_for(vb::us(4000 + 37 * start));
    const std::string shown = s.console()->received();
    if (start == 0) {
      first = shown;
      threads = threads_of_this_process();
      ASSERT_NE(first.find("Hello"), std::string::npos) << first;
    } else {
      // A byte on the line when the power went off reaches the terminal cut short, as on the bench.
      const auto at = shown.find(first.substr(0, first.size() / 2));
      EXPECT_LE(at, 1u) << "start " << start << ": " << shown;
    }
  }
  EXPECT_EQ(threads_of_this_process(), threads);
}

}  // namespace
