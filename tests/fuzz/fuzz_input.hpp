// Reading a fuzzer's bytes as the pieces of an input: small numbers and runs of bytes, never past the end.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace vboard::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }
  // Up to `n` further bytes.
  std::string bytes(std::size_t n) {
    n = std::min(n, size_ - std::min(at_, size_));
    std::string out(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Makes a folder of this fuzzer's own (by its name and process) the working folder, once per process, so
// that the files its inputs name stay in it.
inline void work_in_own_folder(const std::string& target) {
  static const bool done = [&target] {
    const auto folder =
        std::filesystem::temp_directory_path() / ("vboard-fuzz-" + target + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    return true;
  }();
  (void)done;
}

}  // namespace vboard::fuzz
