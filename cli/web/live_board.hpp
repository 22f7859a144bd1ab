// The board as the page sees it: a snapshot of everything on connect, then batches of what changed,
// stamped in virtual picoseconds; and the page's inputs, applied through the run's input queue at the
// next slice boundary (and so journalled as every other input). The run loop owns the board; it hands
// this the turn between slices and lets it pace the run (pause, step, speed), so the server is served by
// the thread that runs the board.
//
// What is read of the board: the parts' own state (LEDs, switches, pads, analog channels, the panel's
// pixels, the chain's colours, the module and the phone), pin levels, the console's bytes and the
// manifest's globals. The protocol is described in the README (The board in a browser).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board/ports.hpp"
#include "cli/output_file.hpp"
#include "cli/session.hpp"
#include "cli/input_queue.hpp"
#include "cli/web/server.hpp"

namespace vboard::web {

struct LiveOptions {
  ServerOptions server;
  bool start_paused = false;
  double speed = 1.0;             // virtual seconds per wall second; 0: as fast as the host goes
  std::string web_record;         // every message sent to the page, one JSON line each
};

class LiveBoard : vb::PinRecorder {
 public:
  // Starts the server (UsageError when it cannot) and hooks onto the session's console and pins.
  // Files are opened here: construct it once every other option has been checked.
  LiveBoard(Session& session, InputQueue& inputs, const LiveOptions& options);
  ~LiveBoard() override;
  LiveBoard(const LiveBoard&) = delete;
  LiveBoard& operator=(const LiveBoard&) = delete;

  std::string url() const { return server_.url(); }
  Server& server() { return server_; }

  // The turn between two slices: the page's inputs applied at this instant, the sockets served, and a
  // batch of events sent when a frame is due.
  void between_slices();
  // While paused (and no step is under way), serves the page until it resumes or steps, or `give_up`.
  void hold_while_paused(const std::atomic<bool>& give_up);
  // The end of the next slice, at most `wanted`: a step ends where it was asked to.
  vb::Picos limit(vb::Picos wanted) const;
  // Whether the run is paced against the wall clock (the page may change it).
  bool paced() const { return speed_ > 0; }
  // Waits, serving the sockets, until the wall clock has caught up with virtual time at the speed.
  void pace();
  // The run ended: a last batch, and the recording put in place. Returns a failure to write it as its
  // message, empty when none.
  std::string finish();

 private:
  struct Intent {
    ClientId client;
    std::int64_t ref;
    std::string kind;  // set, control, type
    std::string a, b, c;
  };
  void record(const vb::PinChange& change) override;
  void message(ClientId client, std::string_view text);
  void apply(const Intent& intent);
  void answer(ClientId client, std::int64_t ref, const std::string& error);
  void send_snapshot(ClientId client);
  std::string snapshot() const;
  void flush();
  void anchor();
  void emit(const std::string& message);

  Session& session_;
  InputQueue& inputs_;
  LiveOptions options_;
  Server server_;
  // Pins whose edges go out in the batches.
  std::set<vb::PinId> subscribed_;
  // ---- what changed since the last batch ----
  std::vector<vb::PinChange> edges_;
  std::uint64_t edges_dropped_ = 0;
  std::string console_pending_;
  vb::Picos console_since_ = 0;
  std::string console_tail_;                       // the console so far, within a bound, for snapshots
  std::map<std::string, std::string> part_state_;  // last sent, by part id
  std::map<std::string, std::size_t> phone_sent_;  // bytes of a phone's received stream already sent
  std::map<std::string, std::string> globals_sent_;
  // ---- pacing ----
  bool paused_;
  std::optional<vb::Picos> step_to_;
  double speed_;
  std::chrono::steady_clock::time_point wall_anchor_;
  vb::Picos virtual_anchor_ = 0;
  std::chrono::steady_clock::time_point last_flush_;
  std::chrono::steady_clock::time_point rate_wall_;
  vb::Picos rate_virtual_ = 0;
  double rate_ = 0;
  bool state_changed_ = true;  // pause, speed or step changed: the next batch goes out at once
  // ---- inputs ----
  std::vector<Intent> intents_;
  std::optional<OutputFile> recording_;
};

}  // namespace vboard::web
