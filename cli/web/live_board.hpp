// The board as the page sees it: a snapshot of everything on connect, then batches of what changed,
// stamped in virtual picoseconds; and the page's inputs, applied at the next slice boundary and
// journalled. The run loop owns the board; it hands this the turn between slices and lets it pace the
// run (pause, step, speed), so the server is served by the thread that runs the board.
//
// What is read of the board: the parts' own state (LEDs, switches, pads, analog channels, the panel's
// pixels, the chain's colours, the module and the phone), pin levels, the console's bytes and the
// manifest's globals. The protocol is described in the README (The board in a browser).
//
// Rewind: the page may take the board back to an earlier instant. Everything being deterministic, that
// is a fresh board powered on with the inputs made so far replayed up to that instant, unpaced: the run
// tears its board down and builds it again, and this object, with the server, its clients, the history
// of inputs and the files of the page, outlives the board (`attach` to the new one). The history stays
// whole until the run goes on from the instant rewound to: then what came after is cut off, and the
// inputs from there make a new branch.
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
  // Why the page cannot rewind this run (a console on a pseudo-terminal would be cut off), or empty.
  std::string no_rewind;
  // Why the page's inputs to the board are refused (a scenario's inputs are its steps), or empty.
  std::string no_inputs;
};

class LiveBoard : vb::PinRecorder {
 public:
  // Starts the server (UsageError when it cannot) and hooks onto the session's console and pins.
  // Files are opened here: construct it once every other option has been checked.
  LiveBoard(Session& session, InputQueue& inputs, const LiveOptions& options);
  ~LiveBoard() override;
  // Onto a new board after a rewind (the old one is gone: `detach` first): it runs unpaced and unseen to
  // the instant asked for, where it holds, paused, and the page gets its snapshot.
  void attach(Session& session, InputQueue& inputs);
  void detach();
  // Onto the board of the next scenario case: shown from its power-on, as a first board is.
  void attach_next(Session& session, InputQueue& inputs);
  // A scenario's progress, shown on the page (and in the snapshot of a page that joins later): the
  // case and its steps, each waiting, running, passed or failed, and how the case ended.
  void scenario_begin(const std::string& name, const std::string& where, const std::vector<std::string>& steps);
  void scenario_step(std::size_t index, const std::string& state, const std::string& message);
  void scenario_end(bool passed, const std::string& message);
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
  bool paced() const { return speed_ > 0 && !catching_up(); }
  // Waits, serving the sockets, until the wall clock has caught up with virtual time at the speed.
  void pace();
  // The page asked to go back to an instant: the run ends its slice loop and builds the board again.
  bool rewinding() const { return rewind_to_.has_value(); }
  // The inputs a fresh board replays to reach the instant of the rewind (those at or before it).
  std::vector<JournalEntry> rewind_inputs() const;
  vb::Picos rewind_instant() const { return rewind_to_.value_or(0); }
  // On the way to that instant: nothing is sent to the page, the console is not shown again.
  bool catching_up() const { return hold_at_.has_value(); }
  // The run ended: a last batch, and the journal closed with the run's end. Returns a failure to write
  // a file as its message, empty when none.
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
  void hook(Session& session, InputQueue& inputs);
  void forget_sent();
  void rewound();
  // The run goes on from the instant rewound to: the history after it is cut off.
  void branch();

  Session* session_;
  InputQueue* inputs_;
  LiveOptions options_;
  Server server_;
  // Pins whose edges go out in the batches.
  std::set<vb::PinId> subscribed_;
  // ---- what changed since the last batch ----
  std::vector<vb::PinChange> edges_;
  std::set<vb::PinId> metered_;           // pins of voltmeters
  std::vector<vb::PinChange> volts_;      // their changes of value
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
  std::function<void(std::uint8_t)> console_hooked_;  // the console's hook before this one's
  // ---- rewind ----
  // The inputs of the branch rewound from, whole until the run goes on (the queue's history is of the
  // fresh board: those up to the instant rewound to, then the new ones).
  std::optional<std::vector<JournalEntry>> rewound_history_;
  std::size_t history_bytes_ = 0;  // of the page's inputs in the queue's history
  vb::Picos reached_ = 0;  // the furthest instant this branch has reached
  std::optional<vb::Picos> rewind_to_;  // asked for, not yet begun
  std::optional<vb::Picos> hold_at_;    // under way: the fresh board runs to this instant
  std::optional<vb::Picos> branch_at_;  // rewound to, and the history after it not yet cut
  std::vector<std::pair<ClientId, std::int64_t>> rewind_askers_;
  // ---- a scenario watched ----
  std::string scenario_;  // its state as JSON, empty for a run
  std::optional<OutputFile> recording_;
};

}  // namespace vboard::web
