// What `run` needs of the board page and the journal: its options, and one object the run loop hands
// the turn to between slices. Without --web or --replay there is none and the loop runs as ever.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/time.hpp"
#include "cli/session.hpp"
#include "cli/web/journal.hpp"

namespace CLI {
class App;
}

namespace vboard {

namespace web {
class LiveBoard;
}

struct WebRunOptions {
  bool given = false;  // --web
  std::string port;    // empty: the default
  std::string bind = "127.0.0.1";
  bool paused = false;
  std::string record_inputs;
  std::string replay;
  std::string web_record;
};

// The port of `--web PORT` (empty: the default 8088); UsageError for anything but 0 to 65535.
std::uint16_t web_port(const std::string& text);
// Where the built page is: $VBOARD_WEB_DIR, else the build's.
std::string web_assets();

// `vboard view FILE`: serves the page with a recording of --web-record, which it plays back by virtual
// time without a board, until `stop`.
int view(const std::string& file, const std::string& port, const std::string& bind, const std::atomic<bool>& stop);

// --web [PORT], --web-bind, --paused, --record-inputs, --replay, --web-record.
void add_web_options(CLI::App& run, WebRunOptions& options);

// The run's --set values, then those of the journal being replayed: all are set as the run starts.
std::vector<std::string> with_replayed_sets(const std::vector<std::string>& sets, const WebRunOptions& options,
                                            const std::string& program);

class WebRun {
 public:
  // Null when the run has neither the page nor a replay. Checks the options (UsageError), starts the
  // server and prints the page's address.
  static std::unique_ptr<WebRun> open(const WebRunOptions& options, Session& session, bool realtime,
                                      const std::vector<std::string>& sets);
  ~WebRun();

  // At a slice boundary: replayed inputs due now, the page's inputs and its events; while the page
  // holds the run paused, this returns only once it goes on (or `interrupted`).
  void between_slices(const std::atomic<bool>& interrupted);
  // The end of the next slice, at most `wanted`: the next replayed input, the end of a step.
  vb::Picos limit(vb::Picos wanted) const;
  // The page is served: then this paces the run (paced: against the wall clock), not the loop.
  bool live() const { return live_ != nullptr; }
  bool paced() const;
  void pace();
  // The run ended; a failure to write the journal or the recording, as one message, or empty.
  std::string finish();

 private:
  WebRun(Session& session) : session_(session) {}
  Session& session_;
  std::unique_ptr<web::LiveBoard> live_;
  bool realtime_ = false;
  std::vector<web::JournalEntry> replay_;
  std::size_t next_ = 0;
};

}  // namespace vboard
