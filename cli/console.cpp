#include "cli/console.hpp"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#include "cli/session.hpp"

namespace vboard {

namespace {

// What `fd` holds now, without waiting; `ended` is set once its writer has closed it.
std::string read_available(int fd, bool* ended = nullptr) {
  std::string out;
  char buf[256];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP)) == 0) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (ended != nullptr && (n == 0 || errno != EAGAIN)) *ended = true;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Writes all of `data`; the errno value of a write that failed, or 0.
int write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

std::string first_line(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The process of this program (another vboard) that holds the pseudo-terminal /dev/pts/N open as its
// master side, if any: the kernel names the terminal of each master descriptor in its fdinfo.
std::optional<long> vboard_holding(const std::string& terminal) {
  const std::string prefix = "/dev/pts/";
  if (terminal.rfind(prefix, 0) != 0) return std::nullopt;
  const std::string index = terminal.substr(prefix.size());
  const std::string ours = first_line("/proc/self/comm");
  std::error_code ec;
  for (const auto& proc : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(getpid())) continue;
    if (first_line(proc.path().string() + "/comm") != ours) continue;
    std::error_code fd_ec;
    for (const auto& fd : std::filesystem::directory_iterator(proc.path() / "fd", fd_ec)) {
      std::error_code link_ec;
      const auto target = std::filesystem::read_symlink(fd.path(), link_ec);
      if (link_ec || target.filename() != "ptmx") continue;
      std::ifstream info(proc.path() / "fdinfo" / fd.path().filename());
      for (std::string line; std::getline(info, line);) {
        if (line.rfind("tty-index:", 0) == 0 && line.substr(line.find_first_not_of(" \t", 10)) == index) {
          return std::stol(pid);
        }
      }
    }
  }
  return std::nullopt;
}

// Makes `link` point at `terminal`. What stands at that path is replaced only when it is a link to a
// pseudo-terminal no running vboard holds (left by one that ended without removing it); anything else
// is refused with one line.
void make_link(const std::string& link, const std::string& terminal) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(link, ec);
  if (std::filesystem::exists(status)) {
    if (!std::filesystem::is_symlink(status)) {
      throw UsageError("cannot make the link '" + link + "': something else exists there (not a link); not replaced");
    }
    const std::string target = std::filesystem::read_symlink(link, ec).string();
    if (target.rfind("/dev/pts/", 0) != 0) {
      throw UsageError("cannot make the link '" + link + "': it points at " + target +
                       ", not at a console vboard left; not replaced");
    }
    if (const auto pid = vboard_holding(target)) {
      throw UsageError("cannot make the link '" + link + "': it is the console of a running vboard (process " +
                       std::to_string(*pid) + ")");
    }
    std::filesystem::remove(link, ec);
  }
  std::filesystem::create_symlink(terminal, link, ec);
  if (ec) throw UsageError("cannot make the link '" + link + "': " + ec.message());
}

// Standard output and standard input: a terminal in raw mode so typed bytes reach the firmware as typed
// (Ctrl-C still ends the run); a pipe or a file is read as it comes, until it ends.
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
    if (error_ == 0) error_ = write_all(STDOUT_FILENO, pending_.data(), pending_.size());
    pending_.clear();
  }
  int write_error() const override { return error_; }
  std::string input() override { return ended_ ? std::string() : read_available(STDIN_FILENO, &ended_); }
  bool may_type() const override { return !ended_; }

 private:
  int error_ = 0;
  bool interactive_ = false;
  bool ended_ = false;
  bool restore_ = false;
  termios saved_{};
  std::string pending_;
};

class Pty : public ConsoleEndpoint {
 public:
  Pty(std::string link, bool wait_client) : link_(std::move(link)), wait_client_(wait_client) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      throw UsageError(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    }
    const char* name = ptsname(master_);
    if (name == nullptr) throw UsageError("cannot name the pseudo-terminal");
    path_ = name;
    // Holding the other side open keeps the console alive while terminal programs come and go. When
    // the run waits for its first client, it is held only once that client has come: until then the
    // pseudo-terminal shows a hang-up, which is how its arrival is seen.
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    if (slave_ >= 0 && tcgetattr(slave_, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(slave_, TCSANOW, &raw);
    }
    if (wait_client_ && slave_ >= 0) {
      close(slave_);
      slave_ = -1;
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (!link_.empty()) {
      try {
        make_link(link_, path_);
      } catch (const UsageError&) {
        close_all();
        throw;
      }
    }
    std::cerr << "[vboard] console on " << path_ << (link_.empty() ? "" : " (link " + link_ + ")") << '\n';
  }
  ~Pty() override {
    // Only a link that is still ours: another run may have replaced it since.
    std::error_code ec;
    if (!link_.empty() && std::filesystem::read_symlink(link_, ec) == path_) std::filesystem::remove(link_, ec);
    close_all();
  }
  void close_all() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    slave_ = master_ = -1;
  }
  void output(unsigned char byte) override {
    const char c = static_cast<char>(byte);
    // A full buffer (nobody reading) drops the byte, as a line with nothing on its far end does.
    [[maybe_unused]] const ssize_t written = write(master_, &c, 1);
  }
  std::string input() override { return read_available(master_); }
  bool wait_for_client(const std::atomic<bool>& give_up) override {
    if (!wait_client_) return true;
    std::cerr << "[vboard] waiting for a terminal program to open " << (link_.empty() ? path_ : link_) << '\n';
    while (!give_up) {
      pollfd p{master_, POLLIN, 100};
      if (poll(&p, 1, 100) >= 0 && (p.revents & POLLHUP) == 0) {
        slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY);
        // A terminal program sets the line up (and may flush it) just after opening it: let it, so the
        // first bytes the board sends are not thrown away.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return true;
      }
    }
    return false;
  }
  bool watched_live() const override { return true; }

 private:
  std::string link_;
  bool wait_client_ = false;
  std::string path_;
  int master_ = -1;
  int slave_ = -1;
};

class None : public ConsoleEndpoint {
 public:
  void output(unsigned char) override {}
  std::string input() override { return {}; }
  bool may_type() const override { return false; }
};

}  // namespace

std::unique_ptr<ConsoleEndpoint> ConsoleEndpoint::open(std::string_view spec, bool wait_client) {
  const bool pty = spec == "pty" || (spec.substr(0, 4) == "pty:" && spec.size() > 4);
  if (wait_client && !pty) throw UsageError("--wait-client waits for a terminal program on --console pty");
  if (spec == "stdio") return std::make_unique<Stdio>();
  if (spec == "none") return std::make_unique<None>();
  if (spec == "pty") return std::make_unique<Pty>("", wait_client);
  if (pty) return std::make_unique<Pty>(std::string(spec.substr(4)), wait_client);
  throw UsageError("bad --console '" + std::string(spec) + "' (stdio, pty, pty:LINK or none)");
}

}  // namespace vboard
