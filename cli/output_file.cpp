#include "cli/output_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <streambuf>

#include "cli/usage.hpp"

namespace vboard {

namespace {

// Writes all of `data`; the errno value of a write that failed, or 0.
int write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

// The mode a file made now gets: what the user's umask leaves of rw-rw-rw-.
mode_t new_file_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

// Bytes on their way to the descriptor, in pieces; the first write that fails is remembered, and what
// comes after it is dropped.
struct OutputFile::Buffer : std::streambuf {
  explicit Buffer(int descriptor) : fd(descriptor) { setp(data, data + sizeof data); }
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    const auto n = static_cast<std::size_t>(pptr() - pbase());
    if (n > 0 && error == 0) error = write_all(fd, pbase(), n);
    setp(data, data + sizeof data);
    return error == 0 ? 0 : -1;
  }
  int fd;
  int error = 0;
  char data[1 << 16];
};

OutputFile::OutputFile(std::string what, std::string path) : what_(std::move(what)), path_(std::move(path)) {
  auto refuse = [this](int error) { throw UsageError(failure(error)); };
  if (path_.empty()) refuse(ENOENT);
  target_ = path_;
  mode_t mode = new_file_mode();
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) refuse(EISDIR);
    if (!S_ISREG(st.st_mode)) {
      // A device or a pipe takes the bytes as they come; there is nothing to put in place. A pipe that
      // nobody reads is refused rather than waited on.
      fd_ = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ < 0) refuse(errno);
      ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    } else {
      // The file stays what it was to others: writable only if it was, with its mode, and a link to it
      // stays a link (the file it points at is replaced).
      if (::access(path_.c_str(), W_OK) != 0) refuse(errno);
      if (char* real = ::realpath(path_.c_str(), nullptr)) {
        target_ = real;
        std::free(real);
      }
      mode = st.st_mode & 07777;
    }
  } else if (errno != ENOENT) {
    refuse(errno);  // a path through something that is no folder, a folder that cannot be searched
  }
  if (fd_ < 0) {
    const std::filesystem::path target(target_);
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string name = (folder / ("." + target.filename().string() + ".vboard-XXXXXX")).string();
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) refuse(errno);  // a folder that does not exist or cannot be written
    temporary_ = name;
    ::fchmod(fd_, mode);
  }
  buffer_ = std::make_unique<Buffer>(fd_);
  stream_ = std::make_unique<std::ostream>(buffer_.get());
}

OutputFile::~OutputFile() { discard(); }

int OutputFile::commit() {
  if (done_) return result_;
  done_ = true;
  stream_->flush();
  int error = buffer_->error;
  if (error == 0 && !*stream_) error = EIO;
  if (::close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (!temporary_.empty()) {
    if (error == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temporary_.c_str());
  }
  result_ = error;
  return result_;
}

void OutputFile::discard() {
  if (done_) return;
  done_ = true;
  ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());  // the file this run made, and nothing else
}

std::string OutputFile::failure(int error) const {
  return "cannot write " + what_ + " " + in_quotes(path_) + ": " + std::strerror(error);
}

}  // namespace vboard
