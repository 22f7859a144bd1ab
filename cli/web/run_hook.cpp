/*
 * Turns the command-line options of the board page into a running server, and gives the run loop
 * one object to call between slices. add_web_options binds the flags, WebRun::open checks them and
 * builds the live board, and the remaining WebRun methods forward to it. view takes a separate
 * path without a board: it checks a recording, hands it to a server as an additional asset and
 * serves until told to stop. Both paths take the port and the asset directory from web_port and
 * web_assets.
 */
#include "cli/web/run_hook.hpp"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include <nlohmann/json.hpp>

#include "cli/web/live_board.hpp"

#ifndef VBOARD_WEB_DIR
#define VBOARD_WEB_DIR ""
#endif

namespace vboard {

using json = nlohmann::json;

std::uint16_t web_port(const std::string& text) {
  if (text.empty()) return 8088;
  char* end = nullptr;
  const unsigned long port = std::strtoul(text.c_str(), &end, 10);
  // strtoul alone would skip leading blanks and accept a sign, so the first character must be a
  // digit: "-1" and " 80" are refused, and so is "80x", where `end` stops at the x. A number too
  // large for the type comes back as its maximum and fails the range test.
  if (*end != '\0' || !std::isdigit(static_cast<unsigned char>(text.front())) || port > 65535) {
    throw UsageError("bad --web port '" + text + "' (0 to 65535; 0 picks a free one)");
  }
  return static_cast<std::uint16_t>(port);
}

std::string web_assets() {
  const char* dir = std::getenv("VBOARD_WEB_DIR");
  return dir != nullptr && *dir != '\0' ? dir : VBOARD_WEB_DIR;
}

int view(const std::string& file, const std::string& port, const std::string& bind, const std::atomic<bool>& stop) {
  // A recording is played whole in the page: one beyond this would not fit a browser tab either.
  constexpr std::uintmax_t kLargest = 512u << 20;
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  std::ifstream in(file, std::ios::binary);
  if (ec || !in) throw UsageError("cannot read recording '" + file + "'");
  if (size > kLargest) throw UsageError("recording '" + file + "' is over 512 MB");
  std::string content(size, '\0');
  in.read(content.data(), static_cast<std::streamsize>(size));
  // Only the first line is parsed, with exceptions off: malformed JSON gives a discarded value,
  // tested next.
  const json first = json::parse(content.substr(0, content.find('\n')), nullptr, false);
  if (first.is_discarded() || !first.is_object() || first.value("type", "") != "snapshot") {
    throw UsageError("'" + file + "' is not a recording of the board page (--web-record FILE writes one)");
  }
  web::ServerOptions options;
  options.port = web_port(port);
  options.bind = bind;
  options.assets = web_assets();
  options.extra_assets.emplace_back("recording.jsonl", std::move(content));
  web::Server server(options, [](const std::string& line) { std::cerr << "[vboard] warning: " << line << '\n'; });
  // Asked for after the server is bound, so port 0 prints the port obtained. The server drops the
  // query when it looks up the asset, so this address loads index.html.
  std::cerr << "[vboard] recording page: " << server.url() << "?view" << std::endl;
  while (!stop) server.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  return 0;
}

void add_web_options(CLI::App& run, WebRunOptions& o) {
  run.add_option("--web", o.port, "serve the live board page, at PORT (default 8088; 0: a free port, printed)")
      ->expected(0, 1);
  run.add_option("--web-bind", o.bind, "the address the page is served at (default 127.0.0.1: this machine only)");
  run.add_flag("--paused", o.paused, "with --web: the board waits, paused, for the page to resume or step it");
  run.add_option("--web-record", o.web_record, "with --web: write every message sent to the page, one JSON line each");
}

std::unique_ptr<WebRun> WebRun::open(const WebRunOptions& o, Session& session, InputQueue& inputs, bool realtime) {
  if (!o.given) {
    // These are judged by value, so an option left at its default passes without --web.
    for (const auto& [given, name] : {std::pair{o.paused, "--paused"},
                                      {!o.web_record.empty(), "--web-record"},
                                      {o.bind != "127.0.0.1", "--web-bind"}}) {
      if (given) throw UsageError(std::string(name) + " goes with --web");
    }
    return nullptr;
  }
  // The constructor is private, out of make_unique's reach.
  std::unique_ptr<WebRun> run(new WebRun());
  web::LiveOptions live;
  live.server.port = web_port(o.port);
  live.server.bind = o.bind;
  live.server.assets = web_assets();
  live.start_paused = o.paused;
  live.speed = realtime ? 1.0 : 0.0;
  live.web_record = o.web_record;
  run->live_ = std::make_unique<web::LiveBoard>(session, inputs, live);
  std::cerr << "[vboard] board page: " << run->live_->url() << std::endl;
  return run;
}

// Defined here because unique_ptr needs the complete LiveBoard to delete it, and the header only
// declares that class.
WebRun::~WebRun() = default;

void WebRun::between_slices(const std::atomic<bool>& interrupted) {
  live_->between_slices();
  live_->hold_while_paused(interrupted);
}

vb::Picos WebRun::limit(vb::Picos wanted) const { return live_->limit(wanted); }

bool WebRun::paced() const { return live_->paced(); }

void WebRun::pace() { live_->pace(); }

std::string WebRun::finish() { return live_->finish(); }

}  // namespace vboard
