// The command line: any words after `vboard`, one per line of the input. Bad usage is one line and exit
// 2; nothing crashes. Every run is bounded (a --timeout of a few milliseconds is added, and the shortest
// bound holds) and works in a folder of its own: words that leave it (an absolute path, a '..'), open a
// network port, wait for a terminal program or a page, serve one, or pace against the wall clock are left
// out, so no input touches files outside it, opens a socket or hangs. The folder holds places an output
// cannot be written to, for words to name: a folder (`dir`),
// a read-only folder (`ro`, read-only to all but root), a full device (`full`) and an earlier run's file
// (`file`, also a path through something that is no folder: `file/x`). No input may remove or change
// them: a refused run (exit 2) leaves the file as it was, and nothing ever removes the device.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/fuzz_input.hpp"

int vboard_cli_main(int argc, char** argv);

namespace {

bool allowed(std::string_view word) {
  return !word.starts_with('/') && word.find("..") == std::string_view::npos &&
         word.find("--wait-client") == std::string_view::npos && word.find("pty") == std::string_view::npos &&
         word.find("tcp") == std::string_view::npos &&
         word.find("--realtime") == std::string_view::npos && word.find("gdb") == std::string_view::npos &&
         word.find("--web") == std::string_view::npos && word.find("--paused") == std::string_view::npos;
}

constexpr const char* kEarlier = "an earlier run's file\n";

std::string contents(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The places an output cannot be written to, as each input finds them.
void prepare_places() {
  std::filesystem::create_directories("dir");
  std::filesystem::create_directories("ro");
  chmod("ro", 0555);
  struct stat st {};
  if (lstat("full", &st) != 0 && mknod("full", S_IFCHR | 0666, makedev(1, 7)) != 0) {
    symlink("/dev/full", "full");  // where no device can be made
  }
  std::ofstream("file", std::ios::binary | std::ios::trunc) << kEarlier;
}

// What no input may do to the places: remove the device or the folders, or change the file in a run
// that was refused.
void check_places(int status) {
  struct stat st {};
  if (stat("full", &st) != 0 || !S_ISCHR(st.st_mode)) std::abort();
  if (stat("dir", &st) != 0 || !S_ISDIR(st.st_mode) || stat("ro", &st) != 0 || !S_ISDIR(st.st_mode)) std::abort();
  if (status == 2 && contents("file") != kEarlier) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vboard::fuzz::work_in_own_folder("cli");
  prepare_places();
  std::vector<std::string> words{"vboard"};
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty() && words.size() < 64) {
    const auto end = text.find('\n');
    const std::string_view word = text.substr(0, end);
    if (!allowed(word) || word.find('\0') != std::string_view::npos) return -1;  // not an input to keep
    words.emplace_back(word);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  if (words.size() > 1 && words[1] == "run") {
    words.emplace_back("--timeout");
    words.emplace_back("3ms");
  }
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int status = vboard_cli_main(static_cast<int>(words.size()), argv.data());
  // What the command line promises: 0 passed, 1 failed, 2 bad usage, 124 timed out; nothing else.
  if ((status < 0 || status > 2) && status != 124) std::abort();
  check_places(status);
  return 0;
}
