// The board page's server: HTTP for the page's own assets and one WebSocket at /ws, in one thread.
//
// Nothing here runs by itself: the run loop calls poll() between slices (and wait_until() while it waits
// for the wall clock), so the sockets are served by the thread that runs the board and no second flow
// of control ever touches it. A client never slows the run: what is sent to it waits in a bounded queue
// of its own, and a client that lets the queue fill is dropped to a fresh snapshot once it reads again.
//
// What a client can reach: GET of the few asset names the page consists of, read into memory
// when the server starts (no part of a request reaches the file system), and the WebSocket, opened only
// from a page of this server's own origin (a browser always sends Origin; a page elsewhere, or a name
// that resolves here only by a DNS trick, is refused).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vboard::web {

using ClientId = std::uint64_t;

struct ServerOptions {
  std::string bind = "127.0.0.1";
  std::uint16_t port = 8088;  // 0: any free port
  // The folder of the built page; only the names in `kAssets` are read from it.
  std::string assets;
  // Further assets held in memory, by name (a recording that `vboard view` plays).
  std::vector<std::pair<std::string, std::string>> extra_assets;
  // Most bytes queued for one client before it counts as fallen behind.
  std::size_t client_queue_bytes = 8u << 20;
};

// The files the page is made of, served under "/NAME" ("/" is index.html).
inline constexpr std::string_view kAssets[] = {"index.html", "app.js", "app.css"};

class Server {
 public:
  // Listens at once; UsageError when the address cannot be bound or the page has not been built.
  Server(const ServerOptions& options, std::function<void(const std::string&)> warn);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:8088/": where a browser opens the page.
  std::string url() const;

  // Serves whatever the sockets have ready, without blocking.
  void poll();
  // Serves the sockets as they become ready until `deadline` of the wall clock.
  void wait_until(std::chrono::steady_clock::time_point deadline);

  // A WebSocket client opened (or, after falling behind, caught up): it needs a snapshot.
  std::function<void(ClientId)> on_open;
  // A text message from a client.
  std::function<void(ClientId, std::string_view)> on_message;

  // Queues a text message for one client or all; never blocks.
  void send(ClientId client, std::string message);
  void broadcast(const std::string& message);
  std::size_t clients() const;
  // Bytes queued for the clients and not yet taken.
  std::size_t queued() const;
  // Clients that fell behind since the start.
  std::uint64_t fell_behind() const { return fell_behind_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint64_t fell_behind_ = 0;
  friend struct Impl;
};

// Whether a WebSocket may be opened from a page of `origin` ("http://127.0.0.1:8088"): only from this
// server's own, by a loopback name or the address it is bound to, with its port. No Origin at all is a
// client that is not a browser (a browser always sends one) and is let in.
bool origin_allowed(std::string_view origin, std::string_view bind, std::uint16_t port);

}  // namespace vboard::web
