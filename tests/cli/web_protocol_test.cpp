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
  explicit WebRun(const std::vector<std::string>& args) {
    err_path_ = testing::TempDir() + "web_run_" + std::to_string(getpid()) + "_" + std::to_string(counter_++) + ".txt";
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<std::string> all{VBOARD_CLI, "run"};
      all.insert(all.end(), args.begin(), args.end());
      all.insert(all.end(), {"--web", "0"});
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      freopen(err_path_.c_str(), "w", stderr);
      freopen("/dev/null", "w", stdout);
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

}  // namespace
