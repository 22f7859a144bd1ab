// What `run` needs of the board page: its options, and one object the run loop hands the turn to
// between slices. Without --web there is none and the loop runs as ever. The page's inputs go through
// the run's input queue (cli/input_queue.hpp), which journals and replays them as every other input.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/time.hpp"
#include "cli/session.hpp"
#include "cli/input_queue.hpp"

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
  std::string web_record;
};

// The port of `--web PORT` (empty: the default 8088); UsageError for anything but 0 to 65535.
std::uint16_t web_port(const std::string& text);
// Where the built page is: $VBOARD_WEB_DIR, else the build's.
std::string web_assets();

// `vboard view FILE`: serves the page with a recording of --web-record, which it plays back by virtual
// time without a board, until `stop`.
int view(const std::string& file, const std::string& port, const std::string& bind, const std::atomic<bool>& stop);

// --web [PORT], --web-bind, --paused, --web-record.
void add_web_options(CLI::App& run, WebRunOptions& options);

class WebRun {
 public:
  // Null without --web. Checks the options (UsageError), starts the server and prints the page's address.
  static std::unique_ptr<WebRun> open(const WebRunOptions& options, Session& session, InputQueue& inputs,
                                      bool realtime);
  ~WebRun();

  // At a slice boundary: the page's inputs and its events; while the page holds the run paused, this
  // returns only once it goes on (or `interrupted`).
  void between_slices(const std::atomic<bool>& interrupted);
  // The end of the next slice, at most `wanted`: the end of a step, now while paused.
  vb::Picos limit(vb::Picos wanted) const;
  // The page paces the run (paced: against the wall clock), not the loop.
  bool paced() const;
  void pace();
  // The run ended; a failure to write the recording, as one message, or empty.
  std::string finish();

 private:
  WebRun() = default;
  std::unique_ptr<web::LiveBoard> live_;
};

}  // namespace vboard
