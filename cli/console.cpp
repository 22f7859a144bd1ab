#include "cli/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "cli/session.hpp"

namespace vboard {

namespace {

std::string read_available(int fd) {
  std::string out;
  char buf[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

void write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // the reader went away; the board goes on
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Standard output and, when it is a terminal, standard input in raw mode so typed bytes reach the
// firmware as typed. Ctrl-C still ends the run.
class Stdio : public ConsoleEndpoint {
 public:
  Stdio() {
    interactive_ = isatty(STDIN_FILENO) != 0;
    if (interactive_ && tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios raw = saved_;
      cfmakeraw(&raw);
      raw.c_lflag |= ISIG;   // Ctrl-C still interrupts
      raw.c_oflag |= OPOST | ONLCR;  // our own messages keep their line ends
      tcsetattr(STDIN_FILENO, TCSANOW, &raw);
      restore_ = true;
    }
  }
  ~Stdio() override {
    flush();
    if (restore_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  void output(unsigned char byte) override {
    pending_.push_back(static_cast<char>(byte));
    if (pending_.size() >= 4096) flush();
  }
  void flush() override {
    write_all(STDOUT_FILENO, pending_.data(), pending_.size());
    pending_.clear();
  }
  std::string input() override { return interactive_ ? read_available(STDIN_FILENO) : std::string(); }

 private:
  bool interactive_ = false;
  bool restore_ = false;
  termios saved_{};
  std::string pending_;
};

class Pty : public ConsoleEndpoint {
 public:
  explicit Pty(std::string link) : link_(std::move(link)) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      throw UsageError(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    }
    const char* name = ptsname(master_);
    if (name == nullptr) throw UsageError("cannot name the pseudo-terminal");
    path_ = name;
    // Holding the other side open keeps the console alive while terminal programs come and go.
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    if (slave_ >= 0 && tcgetattr(slave_, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(slave_, TCSANOW, &raw);
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (!link_.empty()) {
      std::error_code ec;
      if (std::filesystem::is_symlink(link_, ec)) std::filesystem::remove(link_, ec);
      std::filesystem::create_symlink(path_, link_, ec);
      if (ec) throw UsageError("cannot make the link '" + link_ + "': " + ec.message());
    }
    std::cerr << "[vboard] console on " << path_ << (link_.empty() ? "" : " (link " + link_ + ")") << '\n';
  }
  ~Pty() override {
    if (!link_.empty()) {
      std::error_code ec;
      std::filesystem::remove(link_, ec);
    }
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  void output(unsigned char byte) override {
    const char c = static_cast<char>(byte);
    // A full buffer (nobody reading) drops the byte, as a line with nothing on its far end does.
    [[maybe_unused]] const ssize_t written = write(master_, &c, 1);
  }
  std::string input() override { return read_available(master_); }

 private:
  std::string link_;
  std::string path_;
  int master_ = -1;
  int slave_ = -1;
};

class None : public ConsoleEndpoint {
 public:
  void output(unsigned char) override {}
  std::string input() override { return {}; }
};

}  // namespace

std::unique_ptr<ConsoleEndpoint> ConsoleEndpoint::open(std::string_view spec) {
  if (spec == "stdio") return std::make_unique<Stdio>();
  if (spec == "none") return std::make_unique<None>();
  if (spec == "pty") return std::make_unique<Pty>("");
  if (spec.substr(0, 4) == "pty:" && spec.size() > 4) return std::make_unique<Pty>(std::string(spec.substr(4)));
  throw UsageError("bad --console '" + std::string(spec) + "' (stdio, pty, pty:LINK or none)");
}

}  // namespace vboard
