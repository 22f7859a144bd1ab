// The command line: any words after `vboard`, one per line of the input. Bad usage is one line and exit
// 2; nothing crashes. Every run is bounded (a --timeout of a few milliseconds is added, and the shortest
// bound holds) and works in a folder of its own: words that name other places (a '/'), wait for a
// terminal program or a page, serve one, or pace against the wall clock are left out, so no input touches
// files outside it, opens a socket or hangs.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

int vboard_cli_main(int argc, char** argv);

namespace {

bool allowed(std::string_view word) {
  return word.find('/') == std::string_view::npos && word.find("--wait-client") == std::string_view::npos &&
         word.find("pty") == std::string_view::npos && word.find("--realtime") == std::string_view::npos &&
         word.find("gdb") == std::string_view::npos && word.find("--web") == std::string_view::npos &&
         word.find("--paused") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool in_own_folder = [] {
    const auto folder = std::filesystem::temp_directory_path() / ("vboard-fuzz-cli-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    return true;
  }();
  (void)in_own_folder;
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
  // What the command line promises: 0 passed, 1 failed, 2 bad usage; nothing else.
  if (status < 0 || status > 2) std::abort();
  return 0;
}
