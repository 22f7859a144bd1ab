// A file that vboard writes (a trace, a serial log, a screenshot, a report), put in place only when it is
// whole. A regular file (or one that does not exist yet) is written into a temporary file in the same
// folder and renamed over its target by commit(): a run that is refused or fails to write leaves whatever
// was there byte for byte as it was, and vboard never removes or truncates a file it did not make. A
// device or a pipe (/dev/null, /dev/full, a FIFO) is written in place, as it is; nothing is removed.
#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace vboard {

class OutputFile {
 public:
  // Checks that `path` can be written and opens it for writing; throws UsageError "cannot write WHAT
  // 'PATH': CAUSE" when it cannot (a folder, a folder that does not exist or cannot be written).
  OutputFile(std::string what, std::string path);
  // Without commit(), what was written is dropped: the target stays as it was.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::ostream& stream() { return *stream_; }
  const std::string& path() const { return path_; }
  const std::string& what() const { return what_; }

  // Hands on everything written and puts the file in place; returns 0, or the errno value of what
  // failed (the target is then as it was, or a device got what it took). Later calls return the same.
  int commit();
  // Drops what was written; the target stays as it was.
  void discard();
  // "cannot write WHAT 'PATH': CAUSE", for a value that commit() returned.
  std::string failure(int error) const;

 private:
  struct Buffer;
  std::string what_;
  std::string path_;
  std::string target_;     // where the file goes: `path` with its links followed
  std::string temporary_;  // empty when written in place
  int fd_ = -1;
  std::unique_ptr<Buffer> buffer_;
  std::unique_ptr<std::ostream> stream_;
  bool done_ = false;
  int result_ = 0;
};

}  // namespace vboard
