// Runs the command-line binary as a user does, for the tests that check what it says and does.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace cli_runner {

struct Result {
  int status;
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A shell command line: its status, standard output and standard error. `piped` is a command whose
// output becomes its standard input; without one it has none (a run reads what is piped to it).
inline Result shell(const std::string& command, const std::string& piped = "") {
  // One file per test process, so that test runs side by side do not read each other's.
  const std::string err_file = testing::TempDir() + "vboard_cli_err_" + std::to_string(getpid()) + ".txt";
  const std::string cmd = (piped.empty() ? "" : piped + " | ") + "{ " + command + "; } 2>" + err_file +
                          (piped.empty() ? " </dev/null" : "");
  Result r{};
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  r.status = WEXITSTATUS(pclose(p));
  r.err = slurp(err_file);
  return r;
}

// A folder of the test's own, made fresh under the test's temporary folder, so that runs side by side
// never share a name; with a trailing '/'.
inline std::string fresh_folder(const std::string& name) {
  std::string path = testing::TempDir() + name + "_XXXXXX";
  if (mkdtemp(path.data()) == nullptr) ADD_FAILURE() << "cannot make a folder " << path;
  return path + "/";
}

// `vboard ARGS`, the built runner, as `shell` runs it.
inline Result cli(const std::string& args, const std::string& piped = "") {
  return shell(std::string(VBOARD_CLI) + " " + args, piped);
}

// The last `[vboard] ` line of what a run said on standard error: its summary.
inline std::string last_line(const std::string& err) {
  const auto at = err.size() < 2 ? std::string::npos : err.rfind("[vboard] ", err.size() - 2);
  return at == std::string::npos ? err : err.substr(at);
}

// A Python that has pyserial, for tests that drive a pseudo-terminal as a terminal program would; null
// if there is none.
inline const char* python_with_pyserial() {
  if (std::system("/usr/bin/python3 -c 'import serial' >/dev/null 2>&1") == 0) return "/usr/bin/python3";
  if (std::system("python3 -c 'import serial' >/dev/null 2>&1") == 0) return "python3";
  return nullptr;
}

}  // namespace cli_runner
