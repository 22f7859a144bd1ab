#include "cli/console.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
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

// Writes all of `data` to a far end that reads at its own pace, waiting while its buffer is full: the
// run goes no faster than the client reads. False once the far end is gone, has read nothing for ten
// seconds, or `give_up` became true. A socket is written without SIGPIPE.
bool write_paced(int fd, const char* data, std::size_t n, const std::atomic<bool>* give_up, bool socket) {
  const auto started = std::chrono::steady_clock::now();
  while (n > 0) {
    const ssize_t w = socket ? send(fd, data, n, MSG_NOSIGNAL) : write(fd, data, n);
    if (w > 0) {
      data += w;
      n -= static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if ((give_up != nullptr && *give_up) || std::chrono::steady_clock::now() - started > std::chrono::seconds(10)) {
      return false;
    }
    pollfd p{fd, POLLOUT, 0};
    poll(&p, 1, 100);
    if ((p.revents & (POLLERR | POLLHUP)) != 0) return false;
  }
  return true;
}

// Waits while `queued()` (bytes sent that the client has not read yet) is above 0 and goes down, saying
// so once it takes a while; stops at `give_up`, or when the client has read nothing for ten seconds.
template <class Queued>
void wait_until_read(Queued queued, const std::atomic<bool>& give_up) {
  using clock = std::chrono::steady_clock;
  const auto started = clock::now();
  auto progress = started;
  int last = queued();
  bool told = false;
  while (last > 0 && !give_up && clock::now() - progress < std::chrono::seconds(10)) {
    if (!told && clock::now() - started > std::chrono::milliseconds(500)) {
      std::cerr << "[vboard] waiting for the client to read the last " << last << " bytes of the console\n";
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int now = queued();
    if (now < last) progress = clock::now();
    last = now;
  }
  if (last > 0 && !give_up) {
    std::cerr << "[vboard] warning: the client stopped reading; " << last << " bytes of the console were not read\n";
  }
}

// Typed bytes as a terminal shows them: a carriage return also starts a new line.
std::string echoed(const std::string& typed) {
  std::string out;
  for (char c : typed) {
    out += c;
    if (c == '\r') out += '\n';
  }
  return out;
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
  // Shown on the terminal that typed it; into a pipe or a file only the console's bytes go.
  void echo(const std::string& typed) override {
    if (typed.empty() || isatty(STDOUT_FILENO) == 0) return;
    flush();
    const std::string shown = echoed(typed);
    if (error_ == 0) error_ = write_all(STDOUT_FILENO, shown.data(), shown.size());
  }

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
    // With a client waited for, the run keeps to the pace it reads at. Otherwise a full buffer (nobody
    // reading) drops the byte, as a line with nothing on its far end does.
    if (give_up_ != nullptr) {
      if (!write_paced(master_, &c, 1, give_up_, false) && !*give_up_) {
        std::cerr << "[vboard] warning: the client stopped reading the console; its bytes are dropped from now on\n";
        give_up_ = nullptr;
      }
      return;
    }
    [[maybe_unused]] const ssize_t written = write(master_, &c, 1);
  }
  void echo(const std::string& typed) override {
    for (char c : echoed(typed)) output(static_cast<unsigned char>(c));
  }
  // The bytes the client has not read wait in the terminal's input queue, which this end holds open too.
  // Then the line stays open until the client closes it (for at most five seconds): a read it is in the
  // middle of returns what it read rather than an error for a line that went away.
  void drain(const std::atomic<bool>& give_up) override {
    if (give_up_ == nullptr || slave_ < 0) return;
    wait_until_read(
        [this] {
          int queued = 0;
          return ioctl(slave_, FIONREAD, &queued) == 0 ? queued : 0;
        },
        give_up);
    close(slave_);
    slave_ = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!give_up && std::chrono::steady_clock::now() < until) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) > 0 && (p.revents & POLLHUP) != 0) break;  // the client has closed it
    }
  }
  std::string input() override { return read_available(master_); }
  bool wait_for_client(const std::atomic<bool>& give_up) override {
    if (!wait_client_) return true;
    give_up_ = &give_up;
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
  const std::atomic<bool>* give_up_ = nullptr;  // set once the client came: output is paced
  std::string path_;
  int master_ = -1;
  int slave_ = -1;
};

// A TCP port on which one client at a time is the terminal (tools that speak to a serial port over TCP,
// as other simulators offer). Bytes sent while no client is connected are lost, as on a line with
// nothing at its far end; a second client is turned away while one is connected.
class Tcp : public ConsoleEndpoint {
 public:
  Tcp(const std::string& address, int port, bool wait_client) : wait_client_(wait_client) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) {
      throw UsageError("bad address '" + address + "' in --console tcp (an IPv4 address such as 127.0.0.1)");
    }
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int yes = 1;
    if (listener_ < 0 || setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(listener_, 4) != 0) {
      const int error = errno;
      if (listener_ >= 0) close(listener_);
      throw UsageError("cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(error));
    }
    socklen_t size = sizeof at;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size);
    std::cerr << "[vboard] console on tcp " << address << ":" << ntohs(at.sin_port) << '\n';
    where_ = address + ":" + std::to_string(ntohs(at.sin_port));
  }
  ~Tcp() override {
    if (client_ >= 0) {
      shutdown(client_, SHUT_WR);
      close(client_);
    }
    close(listener_);
  }
  void output(unsigned char byte) override {
    take_clients();
    if (client_ < 0) return;
    const char c = static_cast<char>(byte);
    if (wait_client_) {
      if (!write_paced(client_, &c, 1, give_up_, true)) drop_client();
    } else if (send(client_, &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      drop_client();  // gone; a full buffer only drops the byte
    }
  }
  void echo(const std::string& typed) override {
    for (char c : echoed(typed)) output(static_cast<unsigned char>(c));
  }
  std::string input() override {
    take_clients();
    if (client_ < 0) return {};
    bool ended = false;
    std::string in = read_available(client_, &ended);
    if (ended) drop_client();
    return in;
  }
  bool wait_for_client(const std::atomic<bool>& give_up) override {
    give_up_ = &give_up;
    if (!wait_client_) return true;
    std::cerr << "[vboard] waiting for a client to connect to " << where_ << '\n';
    while (!give_up && client_ < 0) {
      pollfd p{listener_, POLLIN, 0};
      poll(&p, 1, 100);
      take_clients();
    }
    return client_ >= 0;
  }
  // Bytes the client's end has not taken yet wait in this end's send queue.
  void drain(const std::atomic<bool>& give_up) override {
    if (!wait_client_ || client_ < 0) return;
    wait_until_read(
        [this] {
          int queued = 0;
          return client_ >= 0 && ioctl(client_, TIOCOUTQ, &queued) == 0 ? queued : 0;
        },
        give_up);
  }
  bool watched_live() const override { return true; }

 private:
  // Accepts a client waiting to connect: the first while none is connected, and turns the others away.
  void take_clients() {
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      if (client_ >= 0) {
        static constexpr char kBusy[] = "[vboard] the console has a client already\r\n";
        [[maybe_unused]] const ssize_t told = send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        close(fd);
        continue;
      }
      client_ = fd;
      std::cerr << "[vboard] a client connected to the console on " << where_ << '\n';
    }
  }
  void drop_client() {
    close(client_);
    client_ = -1;
    std::cerr << "[vboard] the console's client on " << where_ << " went away\n";
  }

  bool wait_client_ = false;
  const std::atomic<bool>* give_up_ = nullptr;
  std::string where_;
  int listener_ = -1;
  int client_ = -1;
};

class None : public ConsoleEndpoint {
 public:
  void output(unsigned char) override {}
  std::string input() override { return {}; }
  bool may_type() const override { return false; }
};

}  // namespace

// "tcp:PORT" or "tcp:ADDR:PORT": the address (127.0.0.1 unless given) and the port.
std::pair<std::string, int> tcp_address(std::string_view spec) {
  const std::string_view rest = spec.substr(4);
  const auto colon = rest.rfind(':');
  const std::string address = colon == std::string_view::npos ? "127.0.0.1" : std::string(rest.substr(0, colon));
  const std::string port = std::string(colon == std::string_view::npos ? rest : rest.substr(colon + 1));
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(port) > 65535 || address.empty()) {
    throw UsageError("bad --console '" + std::string(spec) + "' (tcp:PORT or tcp:ADDR:PORT, e.g. tcp:4000)");
  }
  return {address, std::stoi(port)};
}

std::unique_ptr<ConsoleEndpoint> ConsoleEndpoint::open(std::string_view spec, bool wait_client) {
  const bool pty = spec == "pty" || (spec.substr(0, 4) == "pty:" && spec.size() > 4);
  const bool tcp = spec.substr(0, 4) == "tcp:";
  if (wait_client && !pty && !tcp) {
    throw UsageError("--wait-client waits for a terminal program on --console pty or tcp");
  }
  if (tcp) {
    const auto [address, port] = tcp_address(spec);
    return std::make_unique<Tcp>(address, port, wait_client);
  }
  if (spec == "stdio") return std::make_unique<Stdio>();
  if (spec == "none") return std::make_unique<None>();
  if (spec == "pty") return std::make_unique<Pty>("", wait_client);
  if (pty) return std::make_unique<Pty>(std::string(spec.substr(4)), wait_client);
  throw UsageError("bad --console '" + std::string(spec) + "' (stdio, pty, pty:LINK, tcp:[ADDR:]PORT or none)");
}

}  // namespace vboard
