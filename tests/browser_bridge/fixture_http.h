/*
 * Serves files from one folder to a browser over blocking sockets. The constructor binds the port
 * and starts an accept thread, which hands each accepted socket to a thread of its own; that
 * thread reads one request, writes one response and ends. The destructor stops the accept loop
 * first and then joins the connection threads, so the object outlives the threads that use its
 * members.
 */
#pragma once
// A loopback HTTP server for fixture pages: GET /<file> answers the file of one folder.

#include <sys/socket.h>
#include <sys/time.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace corvu::testing {

class FixtureHttpServer {
 public:
  // `port` 0 = a free port. Another loopback address (127.0.0.2) serves a second site.
  FixtureHttpServer(std::filesystem::path root, std::uint16_t port = 0, std::string address = "127.0.0.1")
      : root_(std::move(root)),
        address_(std::move(address)),
        acceptor_(io_, {boost::asio::ip::make_address(address_), port}) {
    thread_ = std::thread([this] { serve(); });
  }
  ~FixtureHttpServer() {
    // Set before the wake-up, so that the loop sees it when accept returns and does not start
    // another connection.
    stopping_ = true;
    boost::system::error_code ec;
    acceptor_.close(ec);
    // Wake the blocking accept.
    boost::asio::ip::tcp::socket poke(io_);
    poke.connect({boost::asio::ip::make_address(address_), port_}, ec);
    if (thread_.joinable()) thread_.join();
    // The accept thread has ended by now, so the list can no longer grow while it is joined.
    std::lock_guard lock(mutex_);
    for (auto& t : connections_) t.join();
  }
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path) const { return "http://" + address_ + ":" + std::to_string(port_) + path; }

 private:
  void serve() {
    while (!stopping_) {
      boost::asio::ip::tcp::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      // On shutdown, continue leads back to the loop condition, which then ends the loop.
      if (ec || stopping_) continue;
      // Each connection on its own thread: a browser opens connections it may never use, and one
      // of those must not hold up the next page.
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, s = std::move(socket)]() mutable { answer(std::move(s)); });
    }
  }
  void answer(boost::asio::ip::tcp::socket socket) {
    namespace http = boost::beast::http;
    timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    boost::system::error_code ec;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::read(socket, buffer, req, ec);
    if (ec) return;
    std::string target(req.target());
    // The query plays no part in the file lookup: "/a.html?x=1" becomes "/a.html".
    if (auto q = target.find('?'); q != std::string::npos) target.resize(q);
    auto file = root_ / (target == "/" ? "index.html" : target.substr(1));
    http::response<http::string_body> res;
    res.version(req.version());
    res.keep_alive(false);
    std::ifstream in(file, std::ios::binary);
    if (target.find("..") == std::string::npos && in) {
      std::stringstream body;
      body << in.rdbuf();
      res.result(http::status::ok);
      // Sent for every file found, whatever its extension.
      res.set(http::field::content_type, "text/html; charset=utf-8");
      res.body() = body.str();
    } else {
      res.result(http::status::not_found);
      res.body() = "not found";
    }
    // Sets Content-Length from the body, so it must come after the body is filled.
    res.prepare_payload();
    http::write(socket, res, ec);
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  }

  std::filesystem::path root_;
  std::string address_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  // Holds the port actually bound, even when 0 was requested. Members initialize in declaration
  // order, so this must stay below acceptor_, which itself needs address_ and io_.
  std::uint16_t port_ = acceptor_.local_endpoint().port();
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace corvu::testing
