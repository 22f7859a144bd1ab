// The board page's server and protocol without a browser: a WebSocket client of our own talks to a run
// as the page does, and sends it what a page never would.
#include <utility>  // ahead of the asio headers, for GCC 12 in C++20

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/web/server.hpp"
#include "cli_runner.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// `vboard run PROGRAM ARGS --web 0` in the background; its standard error goes to a file of the test's.
class WebRun {
 public:
  explicit WebRun(const std::vector<std::string>& args, const std::string& command = "run",
                  const std::string& out = "/dev/null") {
    err_path_ = testing::TempDir() + "web_run_" + std::to_string(getpid()) + "_" + std::to_string(counter_++) + ".txt";
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<std::string> all{VBOARD_CLI, command};
      all.insert(all.end(), args.begin(), args.end());
      all.insert(all.end(), {"--web", "0"});
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      freopen(err_path_.c_str(), "w", stderr);
      freopen(out.c_str(), "w", stdout);
      freopen("/dev/null", "r", stdin);
      execv(argv[0], argv.data());
      _exit(127);
    }
    const auto end = Clock::now() + std::chrono::seconds(30);
    const std::string address = "[vboard] board page: http://127.0.0.1:";
    while (Clock::now() < end) {
      const std::string said = err();
      const auto at = said.find(address);
      if (at != std::string::npos && said.find("/\n", at) != std::string::npos) {
        port_ = static_cast<std::uint16_t>(std::stoi(said.substr(at + address.size())));
        return;
      }
      if (waitpid(pid_, &status_, WNOHANG) == pid_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no address printed: " << err();
  }
  ~WebRun() { stop(); }
  std::uint16_t port() const { return port_; }
  std::string err() const { return cli_runner::slurp(err_path_); }
  // Ends the run as Ctrl-C would, unless it has ended; its exit status.
  int stop() {
    if (pid_ > 0) {
      if (waitpid(pid_, &status_, WNOHANG) == 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, &status_, 0);
      }
      pid_ = -1;
    }
    return WEXITSTATUS(status_);
  }
  // Waits (bounded) for the run to end by itself; its exit status, or -1 if it did not end.
  int ended(std::chrono::seconds within) {
    const auto end = Clock::now() + within;
    while (Clock::now() < end) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return WEXITSTATUS(status_);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  static inline int counter_ = 0;
  std::string err_path_;
  pid_t pid_ = -1;
  int status_ = 0;
  std::uint16_t port_ = 0;
};

// A client of the page's socket; every read gives up after a few seconds.
class Client {
 public:
  Client(std::uint16_t port, const std::string& origin = "") : ws_(io_) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    timeval tv{5, 0};
    setsockopt(ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
      if (!origin.empty()) r.set(http::field::origin, origin);
    }));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/ws");
  }
  void send(const std::string& text) { ws_.write(asio::buffer(text)); }
  void send_binary(const std::string& bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
    ws_.binary(false);
  }
  json read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return json::parse(beast::buffers_to_string(buffer.data()));
  }
  // Reads until a message of `type` for which `pick` holds; fails the test after `within`.
  json read_until(const std::string& type, const std::function<bool(const json&)>& pick = {},
                  std::chrono::seconds within = std::chrono::seconds(20)) {
    const auto end = Clock::now() + within;
    while (Clock::now() < end) {
      json m = read();
      if (m["type"] == type && (!pick || pick(m))) return m;
    }
    ADD_FAILURE() << "no " << type << " message in time";
    return json();
  }
  tcp::socket& socket() { return ws_.next_layer(); }

 private:
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_;
};

std::uint64_t picos(const json& text) { return std::stoull(text.get<std::string>()); }

// A plain HTTP GET of `target`: its status and body.
std::pair<int, std::string> get(std::uint16_t port, const std::string& target) {
  asio::io_context io;
  tcp::socket s(io);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> req{http::verb::get, target, 11};
  req.set(http::field::host, "127.0.0.1");
  http::write(s, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(s, buffer, res);
  return {res.result_int(), res.body()};
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(WebOrigin, OnlyThePagesOwnOriginOpensTheSocket) {
  using vboard::web::origin_allowed;
  struct Case {
    const char* origin;
    const char* bind;
    bool allowed;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8088", "127.0.0.1", true},
      {"http://localhost:8088", "127.0.0.1", true},
      {"http://[::1]:8088", "127.0.0.1", true},
      {"", "127.0.0.1", true},  // not a browser
      {"http://127.0.0.1:8089", "127.0.0.1", false},
      {"https://127.0.0.1:8088", "127.0.0.1", false},
      {"http://evil.example:8088", "127.0.0.1", false},  // a page elsewhere, or a name rebound to here
      {"http://127.0.0.1.evil.example:8088", "127.0.0.1", false},
      {"null", "127.0.0.1", false},
      {"http://192.0.2.7:8088", "192.0.2.7", true},  // the address it was bound to
      {"http://192.0.2.7:8088", "127.0.0.1", false},
      {"http://0.0.0.0:8088", "0.0.0.0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_allowed(c.origin, c.bind, 8088), c.allowed) << c.origin << " bound to " << c.bind;
  }
}

TEST(WebServer, ServesThePagesAssetsAndNothingElse) {
  WebRun run({"keymirror"});
  ASSERT_NE(run.port(), 0);
  const auto [index_status, index] = get(run.port(), "/");
  EXPECT_EQ(index_status, 200);
  EXPECT_NE(index.find("<script src=\"app.js\">"), std::string::npos);
  EXPECT_EQ(get(run.port(), "/app.js").first, 200);
  EXPECT_EQ(get(run.port(), "/app.css?v=1").first, 200);
  for (const char* target : {"/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/index.html/..", "//etc/passwd",
                             "/build.mjs", "/package.json", "/ws"}) {
    EXPECT_EQ(get(run.port(), target).first, 404) << target;
  }
  EXPECT_THROW(Client(run.port(), "http://evil.example:" + std::to_string(run.port())), beast::system_error);
  EXPECT_NE(run.err().find("web: a WebSocket from origin 'http://evil.example:"), std::string::npos);
  Client own(run.port(), "http://localhost:" + std::to_string(run.port()));
  EXPECT_EQ(own.read()["type"], "snapshot");
}

TEST(WebProtocol, SnapshotOnConnectTwoClientsAndALateJoiner) {
  WebRun run({"keymirror"});
  Client first(run.port());
  const json snap = first.read();
  ASSERT_EQ(snap["type"], "snapshot");
  EXPECT_EQ(snap["program"], "keymirror");
  std::vector<std::string> ids;
  for (const auto& p : snap["parts"]) ids.push_back(p["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"SW1", "SW2", "LED2", "LED3"}));
  EXPECT_EQ(snap["pins"]["P405"], 0);
  // Batches carry the heartbeat, in picoseconds, going forward.
  const auto a = picos(first.read_until("events")["now"]);
  const auto b = picos(first.read_until("events", [&](const json& m) { return picos(m["now"]) > a; })["now"]);
  EXPECT_GT(b, a);

  Client late(run.port());
  const json late_snap = late.read_until("snapshot");
  EXPECT_GE(picos(late_snap["now"]), b);
  // An input from one client is applied at an instant; the other sees its effect at or after it.
  first.send(R"({"type":"set","key":"SW1.pressed","value":"1","ref":42})");
  const json applied = first.read_until("applied");
  EXPECT_EQ(applied["ref"], 42);
  const auto at = picos(applied["at"]);
  const json lit = late.read_until("events", [](const json& m) {
    for (const auto& e : m["events"]) {
      if (e["k"] == "pin" && e["pin"] == "P405" && e["v"] == 1) return true;
    }
    return false;
  });
  for (const auto& e : lit["events"]) {
    if (e["k"] == "pin" && e["pin"] == "P405") {
      EXPECT_GE(picos(e["t"]), at);
    }
  }
  first.send(R"({"type":"set","key":"SW9.pressed","value":"1","ref":43})");
  const json refused = first.read_until("refused");
  EXPECT_EQ(refused["ref"], 43);
  EXPECT_NE(refused["error"].get<std::string>().find("SW9"), std::string::npos);
}

TEST(WebProtocol, MalformedMessagesAreIgnoredWithOneWarningEach) {
  WebRun run({"keymirror"});
  Client c(run.port());
  c.read_until("snapshot");
  const std::vector<std::string> bad = {
      "not json",
      "[1,2,3]",
      R"({"no":"type"})",
      R"({"type":"launch-missiles"})",
      R"({"type":"set","key":"SW1.pressed"})",
      R"({"type":"step","span":"forever"})",
      R"({"type":"speed","factor":-1})",
      R"({"type":"subscribe","pins":["P999x"]})",
      R"({"type":"type","text":"\u20ac"})",
      R"({"type":"pause","ref":"x"})",
      std::string("{\"type\":\"control\",\"part\":\"SW1\",\"name\":\x01}"),
  };
  for (const auto& m : bad) c.send(m);
  c.send_binary(std::string("\x00\xff", 2));
  // Still served, and still sound: a good message after them is answered.
  c.send(R"({"type":"pause","ref":7})");
  EXPECT_EQ(c.read_until("applied")["ref"], 7);
  const std::string said = run.err();
  EXPECT_EQ(count_of(said, "[vboard] warning: web: message ignored"), bad.size()) << said;
  EXPECT_EQ(count_of(said, "[vboard] warning: web: a binary message ignored"), 1u) << said;
  // A message too large for any page closes only its own client.
  {
    Client big(run.port());
    big.read_until("snapshot");
    big.send(std::string(100 * 1024, ' '));
    EXPECT_THROW(big.read_until("nothing"), beast::system_error);
  }
  Client after(run.port());
  EXPECT_EQ(after.read_until("snapshot")["paused"], true);
  EXPECT_EQ(run.stop(), 143);
}

TEST(WebProtocol, AClientThatNeverReadsDoesNotHoldTheRun) {
  // pixelchain's data line, watched edge by edge: far more than a client that does not read can hold.
  WebRun run({"pixelchain", "--paused", "--for", "40s"});
  Client stalled(run.port());
  stalled.read_until("snapshot");
  int small = 1024;
  setsockopt(stalled.socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  Client reader(run.port());
  const json snap = reader.read_until("snapshot");
  std::string din;
  for (const auto& p : snap["parts"]) {
    if (p["type"] == "ws2812-chain") din = p["state"]["pin"];
  }
  ASSERT_FALSE(din.empty());
  stalled.send(R"({"type":"subscribe","pins":[")" + din + R"("],"ref":2})");
  reader.send(R"({"type":"resume"})");
  // The reader follows the run to its end, unpaced; the stalled client is never read again.
  json last;
  try {
    for (;;) {
      json m = reader.read();
      if (m["type"] == "events") last = m;
    }
  } catch (const beast::system_error&) {
    // the run ended and closed the socket
  }
  EXPECT_EQ(run.ended(std::chrono::seconds(60)), 0) << run.err();
  ASSERT_TRUE(last.is_object());
  EXPECT_EQ(picos(last["now"]), 40000000000000u);
  EXPECT_NE(run.err().find("[vboard] web: a client fell behind"), std::string::npos) << run.err();
}

// What a snapshot shows of a part's state.
json part_state(const json& snapshot, const std::string& id) {
  for (const auto& p : snapshot["parts"]) {
    if (p["id"] == id) return p["state"];
  }
  ADD_FAILURE() << "no part " << id;
  return json();
}

// Steps the board `span` and waits for the batch at the instant it ends.
void step(Client& c, const std::string& span, std::uint64_t to) {
  c.send(R"({"type":"step","span":")" + span + R"("})");
  c.read_until("events", [&](const json& m) { return picos(m["now"]) == to && m["paused"] == true; });
}

TEST(WebRewind, ABoardRewoundShowsThatInstantAndGoesOnAsOneNeverRewound) {
  const std::string dir = cli_runner::fresh_folder("web_rewind");
  const std::string journal = dir + "inputs.yaml", rewound = dir + "rewound.vcd", plain = dir + "plain.vcd";
  const std::string journal_pressed = dir + "pressed.yaml", pressed = dir + "pressed.vcd";
  {
    WebRun run({"keymirror", "--paused", "--for", "1s", "--record-inputs", journal, "--vcd", rewound});
    Client c(run.port());
    c.read_until("snapshot");
    constexpr std::uint64_t ms = 1000000000;
    step(c, "100ms", 100 * ms);
    c.send(R"({"type":"set","key":"SW1.pressed","value":"1","ref":1})");
    EXPECT_EQ(picos(c.read_until("applied")["at"]), 100 * ms);
    step(c, "200ms", 300 * ms);
    c.send(R"({"type":"set","key":"SW1.pressed","value":"0","ref":2})");
    c.read_until("applied");
    step(c, "100ms", 400 * ms);
    // Back to 200 ms: SW1 held since 100 ms, so LED3 (P405) lit; every client is sent the board there.
    c.send(R"({"type":"rewind","to":"200000000000","ref":3})");
    const json at_200 = c.read_until("snapshot");
    EXPECT_EQ(at_200["rewound"], "200000000000");
    EXPECT_EQ(picos(at_200["now"]), 200 * ms);
    EXPECT_EQ(at_200["paused"], true);
    EXPECT_EQ(part_state(at_200, "SW1")["pressed"], true);
    EXPECT_EQ(at_200["pins"]["P405"], 1);
    EXPECT_EQ(picos(c.read_until("applied", [](const json& m) { return m["ref"] == 3; })["at"]), 200 * ms);
    // The rest of the branch is still there until the run goes on: forward again to 350 ms, let go.
    c.send(R"({"type":"rewind","to":"350000000000","ref":4})");
    const json at_350 = c.read_until("snapshot");
    EXPECT_EQ(part_state(at_350, "SW1")["pressed"], false);
    EXPECT_EQ(at_350["pins"]["P405"], 0);
    // Not beyond the furthest instant the run has reached, and an instant is a decimal string.
    c.send(R"({"type":"rewind","to":"900000000000","ref":5})");
    EXPECT_NE(c.read_until("refused")["error"].get<std::string>().find("has not reached"), std::string::npos);
    c.send(R"({"type":"rewind","to":"1.2s","ref":6})");
    // Before the press: going on from there drops both later inputs, a new branch.
    c.send(R"({"type":"rewind","to":"50000000000","ref":7})");
    const json at_50 = c.read_until("snapshot");
    EXPECT_EQ(part_state(at_50, "SW1")["pressed"], false);
    c.send(R"({"type":"resume"})");
    const json branch = c.read_until("branch");
    EXPECT_EQ(picos(branch["at"]), 50 * ms);
    EXPECT_EQ(branch["dropped"], 2);
    EXPECT_EQ(run.ended(std::chrono::seconds(60)), 0) << run.err();
    EXPECT_NE(run.err().find("message ignored (rewind takes an instant"), std::string::npos) << run.err();
  }
  // The journal holds the branch the run ended on (no input at all), and the trace is that of a run
  // that was never rewound.
  const std::string kept = cli_runner::slurp(journal);
  EXPECT_EQ(kept.find("SW1.pressed"), std::string::npos) << kept;
  const auto untouched = cli_runner::cli("run keymirror --for 1s --vcd " + plain);
  ASSERT_EQ(untouched.status, 0) << untouched.err;
  EXPECT_EQ(cli_runner::slurp(rewound), cli_runner::slurp(plain));
  // Rewound to an instant after an input, the input stays: the run goes on as one that made it once.
  {
    WebRun run({"keymirror", "--paused", "--for", "1s", "--record-inputs", journal_pressed, "--vcd", pressed});
    Client c(run.port());
    c.read_until("snapshot");
    step(c, "100ms", 100000000000);
    c.send(R"({"type":"set","key":"SW1.pressed","value":"1"})");
    c.read_until("applied");
    step(c, "300ms", 400000000000);
    c.send(R"({"type":"rewind","to":"250000000000","ref":1})");
    c.read_until("snapshot");
    c.send(R"({"type":"resume"})");
    EXPECT_EQ(c.read_until("branch")["dropped"], 0);
    EXPECT_EQ(run.ended(std::chrono::seconds(60)), 0) << run.err();
  }
  const auto replayed = cli_runner::cli("run keymirror --replay " + journal_pressed + " --for 1s --vcd " + plain);
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  EXPECT_EQ(cli_runner::slurp(pressed), cli_runner::slurp(plain));
}

TEST(WebRewind, TypedBytesAreReplayedAndTheConsoleIsNotWrittenTwice) {
  const std::string dir = cli_runner::fresh_folder("web_rewind_typed");
  const std::string out = dir + "console.txt";
  WebRun run({"framedump", "--paused", "--for", "2s"}, "run", out);
  Client c(run.port());
  c.read_until("snapshot");
  constexpr std::uint64_t ms = 1000000000;
  step(c, "100ms", 100 * ms);
  c.send(R"({"type":"type","text":"AB","ref":1})");
  EXPECT_EQ(picos(c.read_until("applied")["at"]), 100 * ms);
  step(c, "1200ms", 1300 * ms);
  // After the bytes were typed: the fresh board took them at the same instant and dumped them an idle
  // second later.
  c.send(R"({"type":"rewind","to":"1200000000000"})");
  const json after = c.read_until("snapshot");
  EXPECT_NE(after["console"].get<std::string>().find("data:[1] = 0x42"), std::string::npos) << after["console"];
  // Before them: not yet.
  c.send(R"({"type":"rewind","to":"50000000000"})");
  const json before = c.read_until("snapshot");
  EXPECT_EQ(before["console"].get<std::string>().find("data:[0]"), std::string::npos) << before["console"];
  c.send(R"({"type":"speed","factor":0})");
  c.send(R"({"type":"resume"})");
  EXPECT_EQ(run.ended(std::chrono::seconds(60)), 0) << run.err();
  // Standard output: the dump once, from the first branch; the replays wrote nothing again.
  const std::string shown = cli_runner::slurp(out);
  EXPECT_EQ(count_of(shown, "data:[1] = 0x42"), 1u) << shown;
}

TEST(WebRewind, NotWhereATerminalProgramWouldBeCutOff) {
  WebRun run({"framedump", "--paused", "--console", "tcp:0"});
  Client c(run.port());
  const json snap = c.read_until("snapshot");
  const std::string why = "a rewind would cut off the console's terminal program (--console tcp:0)";
  EXPECT_EQ(snap["rewind"], why);
  step(c, "10ms", 10000000000);
  c.send(R"({"type":"rewind","to":"0","ref":1})");
  EXPECT_EQ(c.read_until("refused")["error"], why);
}

TEST(WebScenario, OptionsThatDoNotHoldAreToldInOneLine) {
  const std::string dir = cli_runner::fresh_folder("web_scenario_usage");
  const std::string file = dir + "s.yaml";
  std::ofstream(file) << "program: keymirror\nsteps:\n  - delay: 1ms\n";
  const struct {
    std::string args, said;
  } cases[] = {
      {"scenario " + file + " --paused", "--paused goes with --web"},
      {"scenario " + file + " --web-record " + dir + "r.jsonl", "--web-record goes with --web"},
      {"scenario " + file + " --web 70000", "bad --web port '70000'"},
      {"scenario " + file + " --web 0 --jobs 2", "--web watches one case at a time: it takes no --jobs"},
      {"run keymirror --paused", "--paused goes with --web"},
  };
  for (const auto& c : cases) {
    const auto r = cli_runner::cli(c.args);
    EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
    const std::string port_note = c.said.starts_with("bad --web") ? " (0 to 65535; 0 picks a free one)" : "";
    EXPECT_EQ(r.err, "[vboard] error: " + c.said + port_note + "\n") << c.args;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "r.jsonl"));
}

TEST(WebScenario, TheStepsAreShownAsTheyAreAppliedAndTheOutcomeAtTheEnd) {
  const std::string dir = cli_runner::fresh_folder("web_scenario");
  const std::string file = dir + "keymirror.yaml";
  std::ofstream(file) << (
                         "name: keymirror watched\nprogram: keymirror\ntimeout: 1s\nsteps:\n"
                         "  - delay: 10ms\n  - set: { SW1.pressed: 1 }\n"
                         "  - wait-pin: { pin: P405, value: 1, timeout: 5ms }\n"
                         "  - expect-pin: { pin: P404, value: 1 }\n");
  WebRun run({file, "--paused"}, "scenario");
  Client c(run.port());
  const json snap = c.read_until("snapshot");
  ASSERT_TRUE(snap["scenario"].is_object());
  EXPECT_EQ(snap["scenario"]["name"], "keymirror watched");
  EXPECT_EQ(snap["scenario"]["steps"].size(), 4u);
  // The page only watches: its inputs are refused, its pacing is taken.
  c.send(R"({"type":"set","key":"SW1.pressed","value":"1","ref":1})");
  EXPECT_NE(c.read_until("refused")["error"].get<std::string>().find("a scenario's inputs are its steps"),
            std::string::npos);
  c.send(R"({"type":"speed","factor":0})");
  c.send(R"({"type":"resume"})");
  std::vector<std::string> seen;
  const auto look = [&](const json& sc) {
    std::string states;
    for (const auto& st : sc["steps"]) states += st["state"].get<std::string>().substr(0, 1);
    if (seen.empty() || seen.back() != states) seen.push_back(states);
  };
  look(snap["scenario"]);
  json last;
  for (;;) {
    last = c.read_until("scenario");
    look(last["scenario"]);
    if (last["scenario"]["state"] != "running") break;
  }
  // Each step running, then passed, in order; the fourth fails (P404 is LED2, not lit). The page may
  // have joined once the first step had begun.
  if (seen.front() == "wwww") seen.erase(seen.begin());
  EXPECT_EQ(seen, (std::vector<std::string>{"rwww", "pwww", "prww", "ppww", "pprw", "pppw", "pppr", "pppf"}));
  EXPECT_EQ(last["scenario"]["state"], "failed");
  EXPECT_NE(last["scenario"]["message"].get<std::string>().find("step 4 (expect-pin)"), std::string::npos);
  EXPECT_EQ(picos(last["scenario"]["steps"][2]["at"]) > 10000000000u, true);
  EXPECT_EQ(run.ended(std::chrono::seconds(30)), 1) << run.err();
}

}  // namespace
