// GCC 12 in C++20 needs <utility> ahead of the asio headers.
#include <utility>

#include "cli/web/server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "cli/usage.hpp"

namespace vboard::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// A connection that says nothing for this long is closed (a page's own requests come at once).
constexpr auto kHttpIdle = std::chrono::seconds(30);
// Most connections at once, page loads and WebSockets together: each holds a little memory.
constexpr std::size_t kMostConnections = 64;
// The largest message a page sends is typed text; anything longer is not ours.
constexpr std::size_t kLargestMessage = 64 * 1024;

// Matches the suffix with case. The type matters because answers carry nosniff: a browser refuses
// a script sent under a type that is not JavaScript. Other names, such as recording.jsonl, go out
// as plain bytes.
std::string_view content_type(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

bool loopback_name(std::string_view host) { return host == "127.0.0.1" || host == "localhost" || host == "[::1]"; }

}  // namespace

bool origin_allowed(std::string_view origin, std::string_view bind, std::uint16_t port) {
  if (origin.empty()) return true;
  constexpr std::string_view scheme = "http://";
  if (!origin.starts_with(scheme)) return false;
  const std::string_view rest = origin.substr(scheme.size());
  // The last colon, since an IPv6 host such as [::1] has colons of its own.
  const auto colon = rest.rfind(':');
  if (colon == std::string_view::npos || rest.substr(colon + 1) != std::to_string(port)) return false;
  const std::string_view host = rest.substr(0, colon);
  // A wildcard bind address names no particular host, so it does not count as a match.
  return loopback_name(host) || (host == bind && bind != "0.0.0.0" && bind != "::");
}

// The state behind Server. Nothing here is locked: handlers run only inside poll() and
// wait_until(), on the thread that calls them. Each pending operation of a Client or Page holds a
// shared_ptr to it, which keeps the object and its buffers alive until the handler has run or been
// destroyed.
struct Server::Impl {
  struct Client;
  struct Page;

  Server& owner;
  ServerOptions options;
  std::function<void(const std::string&)> warn;
  // Declared ahead of the acceptor and the clients, which use it: members are destroyed in reverse
  // order, so it outlives them.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  // The transparent comparison lets a request's string_view be looked up without building a
  // string.
  std::map<std::string, std::string, std::less<>> assets;
  std::map<ClientId, std::shared_ptr<Client>> clients;
  // Counts a connection once from accept to close. An upgrade passes the count from Page to Client
  // unchanged, and whichever holds it at the end takes it off.
  std::size_t connections = 0;
  ClientId next_id = 1;
  bool closing = false;

  Impl(Server& s, const ServerOptions& o, std::function<void(const std::string&)> w)
      : owner(s), options(o), warn(std::move(w)) {}

  // ---- a WebSocket client ----
  struct Client : std::enable_shared_from_this<Client> {
    Impl& server;
    ClientId id;
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer incoming;
    // While `writing` is set, the front is the message in flight and must stay in place. The
    // strings are shared, so a broadcast keeps one copy for all its clients.
    std::deque<std::shared_ptr<const std::string>> queue;
    // The sizes of everything in `queue`, the message in flight included.
    std::size_t queued_bytes = 0;
    bool writing = false;
    bool behind = false;  // the queue overflowed: a fresh snapshot once the write in flight is done
    bool gone = false;

    Client(Impl& s, ClientId i, tcp::socket socket) : server(s), id(i), ws(std::move(socket)) {}

    void start(http::request<http::string_body> request) {
      ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
      ws.read_message_max(kLargestMessage);
      ws.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
        if (ec) return self->close();
        // Registered only once the handshake has succeeded, so a broadcast does not reach a socket
        // that cannot take messages yet. on_open comes before the first read, so what it sends is
        // queued ahead of any reply.
        self->server.clients[self->id] = self;
        if (self->server.owner.on_open) self->server.owner.on_open(self->id);
        self->read();
      });
    }

    void read() {
      ws.async_read(incoming, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) {
          if (ec == websocket::error::message_too_big) self->server.warn("web: a message over 64 KB closed its client");
          return self->close();
        }
        const std::string text = beast::buffers_to_string(self->incoming.data());
        // The buffer must be emptied before the next read, which would otherwise append to this
        // message.
        self->incoming.consume(self->incoming.size());
        if (!self->ws.got_text()) {
          self->server.warn("web: a binary message ignored (the page sends JSON text)");
        } else if (self->server.owner.on_message) {
          self->server.owner.on_message(self->id, text);
        }
        // The next read starts only after the callback returns, so a client's messages are handled
        // one at a time and in order.
        if (!self->gone) self->read();
      });
    }

    void send(std::shared_ptr<const std::string> message) {
      if (gone) return;
      if (behind) return;  // a snapshot follows anyway
      // Example with a limit of 1000 bytes: 600 in flight, 300 waiting, and 200 arrive. 1100 is
      // over, so the 300 are dropped, the 200 are not queued and queued_bytes returns to 600. An
      // empty queue accepts a message of any size, so a snapshot larger than the limit still goes
      // out.
      if (queued_bytes + message->size() > server.options.client_queue_bytes && !queue.empty()) {
        // Too far behind: what waits is dropped (but the message being written), and the client gets a
        // snapshot of the board as it is once it has taken that.
        while (queue.size() > (writing ? 1u : 0u)) {
          queued_bytes -= queue.back()->size();
          queue.pop_back();
        }
        behind = true;
        ++server.owner.fell_behind_;
        return;
      }
      queued_bytes += message->size();
      queue.push_back(std::move(message));
      write();
    }

    void write() {
      // A WebSocket stream allows one write at a time. The completion handler calls write() again,
      // which drains the queue in order.
      if (writing || queue.empty() || gone) return;
      writing = true;
      ws.text(true);
      // The buffer only points into the front string, so that is popped in the handler and not
      // before.
      ws.async_write(asio::buffer(*queue.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->writing = false;
        if (ec) return self->close();
        self->queued_bytes -= self->queue.front()->size();
        self->queue.pop_front();
        if (self->behind && self->queue.empty()) {
          self->behind = false;
          // The client is treated as newly connected: on_open runs again with the queue empty,
          // which gives it the fresh state in place of the dropped messages.
          if (self->server.owner.on_open) self->server.owner.on_open(self->id);
        }
        self->write();
      });
    }

    // May be called repeatedly: closing the socket fails the operations still pending, and their
    // handlers come back here. Erasing drops the map's reference, so the caller must hold one of
    // its own, as the handlers do through `self`. After a failed handshake there is no entry to
    // erase.
    void close() {
      if (gone) return;
      gone = true;
      server.clients.erase(id);
      --server.connections;
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
    }
  };

  // ---- an HTTP connection: the page's assets, or the upgrade to a WebSocket ----
  struct Page : std::enable_shared_from_this<Page> {
    Impl& server;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    // A parser serves a single message, so read() builds a new one for each request on a
    // kept-alive connection.
    std::optional<http::request_parser<http::string_body>> parser;
    // A member because the asynchronous write refers to it until it completes.
    http::response<http::string_body> response;
    // Set when the connection is closed or handed to a Client; close() then does nothing, so the
    // count is not reduced twice.
    bool done = false;

    Page(Impl& s, tcp::socket socket) : server(s), stream(std::move(socket)) {}

    void read() {
      parser.emplace();
      parser->header_limit(8 * 1024);
      parser->body_limit(8 * 1024);
      // The deadline starts afresh with each request.
      stream.expires_after(kHttpIdle);
      http::async_read(stream, buffer, *parser, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        self->answer(self->parser->release());
      });
    }

    void answer(http::request<http::string_body> request) {
      const std::string_view target(request.target().data(), request.target().size());
      // Tested before the method, since an upgrade is a GET as well.
      if (websocket::is_upgrade(request)) {
        const auto origin = request[http::field::origin];
        if (target != "/ws") return refuse(request, http::status::not_found, "no such socket\n");
        // Browsers do not hold WebSockets to the same-origin rule, so without this test a page
        // from another site could drive the board.
        if (!origin_allowed(std::string_view(origin.data(), origin.size()), server.options.bind, server.port())) {
          server.warn("web: a WebSocket from origin '" + std::string(origin) + "' refused (only this page's own)");
          return refuse(request, http::status::forbidden, "origin not allowed\n");
        }
        stream.expires_never();
        const ClientId id = server.next_id++;
        auto client = std::make_shared<Client>(server, id, stream.release_socket());
        done = true;  // the connection is the client's now
        client->start(std::move(request));
        return;
      }
      if (request.method() != http::verb::get) {
        return refuse(request, http::status::method_not_allowed, "GET only\n");
      }
      // The path names an asset by its exact name, or is refused; nothing else is looked up.
      std::string_view name = target.substr(0, target.find('?'));
      // "/?view" loses its query, becomes "/index.html" and is looked up as "index.html".
      if (name == "/") name = "/index.html";
      // The length test also covers a target that begins with "?": its name is empty, and
      // substr(1) would throw.
      const auto asset = name.size() > 1 ? server.assets.find(name.substr(1)) : server.assets.end();
      if (asset == server.assets.end()) return refuse(request, http::status::not_found, "not found\n");
      response = {};
      response.version(request.version());
      response.result(http::status::ok);
      response.set(http::field::content_type, std::string(content_type(asset->first)));
      response.set(http::field::cache_control, "no-store");
      response.set("X-Content-Type-Options", "nosniff");
      response.keep_alive(request.keep_alive());
      response.body() = asset->second;
      // Sets Content-Length from the body, so it has to follow the assignment.
      response.prepare_payload();
      write();
    }

    void refuse(const http::request<http::string_body>& request, http::status status, std::string text) {
      response = {};
      response.version(request.version());
      response.result(status);
      response.set(http::field::content_type, "text/plain; charset=utf-8");
      // Makes the handler in write() close the connection once the text has gone out.
      response.keep_alive(false);
      response.body() = std::move(text);
      response.prepare_payload();
      write();
    }

    void write() {
      auto on_written = [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec || !self->response.keep_alive()) return self->close();
        self->read();
      };
      http::async_write(stream, response, std::move(on_written));
    }

    void close() {
      if (done) return;
      done = true;
      --server.connections;
      beast::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      stream.close();
    }
  };

  std::uint16_t port() const {
    beast::error_code ec;
    const auto endpoint = acceptor.local_endpoint(ec);
    // Gives the port actually bound, which differs from the option when that was 0; 0 means the
    // acceptor has no endpoint.
    return ec ? 0 : endpoint.port();
  }

  void accept() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (closing) return;
      if (!ec) {
        // With 64 open, the next connection is closed without an answer. Accepting goes on either
        // way, so a place freed later can be used.
        if (connections >= kMostConnections) {
          beast::error_code ignored;
          socket.close(ignored);
        } else {
          ++connections;
          std::make_shared<Page>(*this, std::move(socket))->read();
        }
      }
      accept();
    });
  }
};

// Loads every asset into memory before opening the port, so a missing file fails the start and
// requests never touch the disk.
Server::Server(const ServerOptions& options, std::function<void(const std::string&)> warn)
    : impl_(std::make_unique<Impl>(*this, options, std::move(warn))) {
  for (const auto name : kAssets) {
    const std::string path = options.assets + "/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    if (!in) throw UsageError("the board page is not built (no " + path + "; ./vboard builds it)");
    impl_->assets.emplace(std::string(name), content.str());
  }
  // emplace keeps an entry that exists, so an extra asset cannot replace one of the page's own.
  for (const auto& [name, content] : options.extra_assets) impl_->assets.emplace(name, content);
  beast::error_code ec;
  const auto address = asio::ip::make_address(options.bind, ec);
  if (ec) throw UsageError("bad --web-bind address '" + options.bind + "' (an IP address such as 127.0.0.1)");
  const tcp::endpoint endpoint(address, options.port);
  auto& acceptor = impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  // Has to precede bind. It lets a restarted server take its port again while old connections are
  // still winding down. Each step runs only if the one before succeeded, so `ec` keeps the first
  // error.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw UsageError("cannot serve the board page at " + options.bind + ":" + std::to_string(options.port) + ": " +
                     ec.message());
  }
  // This only queues the accept; connections are served when poll() or wait_until() runs.
  impl_->accept();
}

Server::~Server() {
  impl_->closing = true;
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  // Walks a copy, because close() erases the client from the map.
  for (auto& [id, client] : std::map(impl_->clients)) client->close();
  // What is still pending ends with the context; nothing more is served.
  impl_->io.stop();
}

std::uint16_t Server::port() const { return impl_->port(); }

std::string Server::url() const {
  const std::string& bind = impl_->options.bind;
  std::string host = bind == "0.0.0.0" ? "127.0.0.1" : bind == "::" ? "[::1]" : bind;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  return "http://" + host + ":" + std::to_string(port()) + "/";
}

// Runs the handlers that are ready and returns without waiting. restart() clears a stopped state,
// which would make later calls return at once.
void Server::poll() {
  impl_->io.poll();
  impl_->io.restart();
}

// Serves whatever arrives until the deadline, so the caller can use it as a sleep that keeps the
// page responsive.
void Server::wait_until(std::chrono::steady_clock::time_point deadline) {
  impl_->io.run_until(deadline);
  impl_->io.restart();
}

void Server::send(ClientId client, std::string message) {
  const auto it = impl_->clients.find(client);
  // A client may have left since its id was handed out; the message is then dropped.
  if (it == impl_->clients.end()) return;
  it->second->send(std::make_shared<const std::string>(std::move(message)));
}

void Server::broadcast(const std::string& message) {
  if (impl_->clients.empty()) return;
  const auto shared = std::make_shared<const std::string>(message);
  for (auto& [id, client] : std::map(impl_->clients)) client->send(shared);
}

std::size_t Server::clients() const { return impl_->clients.size(); }

std::size_t Server::queued() const {
  std::size_t bytes = 0;
  for (const auto& [id, client] : impl_->clients) bytes += client->queued_bytes;
  return bytes;
}

}  // namespace vboard::web
