// The HTTP side of the service: routes, the token, the body bound, and the signals
// that end it. What each endpoint answers is Api's business.
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include <httplib.h>

#include "service/Api.h"
#include "service/ExplorerPage.h"
#include "service/MasterStore.h"
#include "service/Service.h"

namespace qel::service {

namespace {

// Parses kept beyond the ones running compiles hold, by the sizes of their files.
constexpr std::size_t kCacheBytes = 256u << 20;

// Compared by their digests, so the time taken says nothing about how much of the
// token was right, nor about its length.
bool SameSecret(const std::string& given, const std::string& expected) {
  unsigned char a[SHA256_DIGEST_LENGTH], b[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(given.data()), given.size(), a);
  SHA256(reinterpret_cast<const unsigned char*>(expected.data()), expected.size(), b);
  return CRYPTO_memcmp(a, b, sizeof a) == 0;
}

// The body is moved, not copied: a program in base64 may be megabytes.
void Send(httplib::Response& res, Reply reply) {
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  res.set_header("Content-Type", reply.contentType);
  res.body = std::move(reply.body);
}

std::string ReasonFor(int status, std::size_t maxBody) {
  switch (status) {
    case 400: return "the request cannot be read";
    case 404: return "no such endpoint";
    case 413: return "the request body is over " + std::to_string(maxBody) + " bytes";
    default: return "HTTP status " + std::to_string(status);
  }
}

// Threads, limits, the token's check, and the replies to faults and failures.
// `bearer` is the Authorization header the token asks for; it outlives the server.
void Configure(httplib::Server& server, const ServeOptions& options, const std::string& bearer) {
  // A connection holds its thread while it is kept alive; the compiles themselves
  // are bounded by -j, so the threads wait cheaply for a slot.
  const std::size_t threads = std::max<std::size_t>(64, 2 * std::size_t(options.jobs));
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_payload_max_length(options.maxBody);
  server.set_keep_alive_max_count(1000);
  // A response goes out as headers, then body: without this the body would wait for
  // the client's delayed acknowledgement of the headers.
  server.set_tcp_nodelay(true);

  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (options.token.empty()) return httplib::Server::HandlerResponse::Unhandled;
    if (SameSecret(req.get_header_value("Authorization"), bearer)) return httplib::Server::HandlerResponse::Unhandled;
    res.set_header("WWW-Authenticate", "Bearer");
    Send(res, ErrorReply(401, req.has_header("Authorization") ? "the token is not the service's"
                                                               : "an Authorization: Bearer token is needed"));
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_error_handler([&](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) Send(res, ErrorReply(res.status, ReasonFor(res.status, options.maxBody)));
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    Send(res, ErrorReply(500, "internal error"));
  });
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::fprintf(stderr, "%s %s %d %zu\n", req.method.c_str(), req.path.c_str(), res.status, res.body.size());
  });
}

// The request's body, read through the bound. The library bounds only a body that
// declares its length; a chunked one, one without a length and what a compressed one
// expands to come through here. Past the bound the rest is read and dropped, not
// kept: the request then ends where it ends, and the connection is not left with
// the rest of a body to take for the next request. False with the refusal in `res`
// when the body is over the bound or cannot be read.
bool ReadBody(const httplib::ContentReader& reader, std::size_t maxBody, httplib::Response& res, std::string& body) {
  bool over = false;
  const bool read = reader([&](const char* data, std::size_t length) {
    if (!over && length > maxBody - body.size()) {
      over = true;
      std::string().swap(body);
    }
    if (!over) body.append(data, length);
    return true;
  });
  if (read && !over) return true;
  // 413 is also the library's own answer to a declared length over the bound. A body
  // that could not be read to its end leaves the connection unusable.
  const bool tooLarge = over || res.status == 413;
  if (!read) res.set_header("Connection", "close");
  Send(res, ErrorReply(tooLarge ? 413 : 400, ReasonFor(tooLarge ? 413 : 400, maxBody)));
  return false;
}

// A POST endpoint: `answer` gets the request and its body, read within the bound.
template <typename Answer>
void Post(httplib::Server& server, const char* path, std::size_t maxBody, Answer answer) {
  server.Post(path, [maxBody, answer](const httplib::Request& req, httplib::Response& res,
                                      const httplib::ContentReader& reader) {
    std::string body;
    if (ReadBody(reader, maxBody, res, body)) answer(req, body, res);
  });
}

// The endpoints, each a call of `api`.
void AddRoutes(httplib::Server& server, Api& api, std::size_t maxBody) {
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(::ExplorerPage(), "text/html; charset=utf-8");
  });
  server.Get("/api/masters", [&](const httplib::Request&, httplib::Response& res) { Send(res, api.Masters()); });
  server.Get(R"(/api/masters/(.+)/features)", [&](const httplib::Request& req, httplib::Response& res) {
    Send(res, api.Features(req.matches[1]));
  });
  Post(server, "/api/compile", maxBody, [&api](const httplib::Request& req, const std::string& body,
                                                httplib::Response& res) {
    const std::string format = req.get_param_value("format");
    if (!format.empty() && format != "raw" && format != "json")
      return Send(res, ErrorReply(400, "unknown format '" + format + "' (raw or json)"));
    Send(res, api.Compile(body, format == "raw"));
  });
  Post(server, "/api/check", maxBody, [&api](const httplib::Request&, const std::string& body, httplib::Response& res) {
    Send(res, api.Check(body));
  });
  Post(server, "/api/report", maxBody, [&api](const httplib::Request& req, const std::string& body,
                                               httplib::Response& res) {
    const std::string diagnostics = req.get_param_value("diagnostics");
    if (!diagnostics.empty() && diagnostics != "0" && diagnostics != "1")
      return Send(res, ErrorReply(400, "'diagnostics' is 0 or 1, not '" + diagnostics + "'"));
    Send(res, api.Report(body, diagnostics == "1"));
  });
  Post(server, "/api/diff", maxBody, [&api](const httplib::Request&, const std::string& body, httplib::Response& res) {
    Send(res, api.Diff(body));
  });
}

}  // namespace

int Serve(const ServeOptions& options) {
  MasterStore store(options.root, kCacheBytes);
  std::string error;
  if (!store.Open(error)) {
    std::cerr << "qelc: error: " << error << std::endl;
    return 1;
  }
  Api api(store, options.jobs);

  // The signals are taken by one thread of their own; every other thread, the
  // server's included, is made after this and inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  httplib::Server server;
  const std::string bearer = "Bearer " + options.token;
  Configure(server, options, bearer);
  AddRoutes(server, api, options.maxBody);

  // "::1" is written "[::1]" in a URL.
  const bool v6 = options.host.find(':') != std::string::npos;
  if (v6) server.set_address_family(AF_INET6);
  // The library listens with a queue of 5 connections: a burst of clients larger than
  // that, on a busy machine, is refused with resets. Listening again on the bound
  // socket gives it the system's longest queue.
  int listening = -1;
  server.set_socket_options([&listening](socket_t sock) {
    httplib::default_socket_options(sock);
    listening = sock;
  });
  int port = options.port;
  if (port == 0) port = server.bind_to_any_port(options.host);
  else if (!server.bind_to_port(options.host, port)) port = -1;
  if (port < 0 || (listening >= 0 && ::listen(listening, SOMAXCONN) != 0)) {
    std::cerr << "qelc: error: cannot listen on " << options.host << ":" << options.port << std::endl;
    return 1;
  }
  std::cout << "listening on http://" << (v6 ? "[" + options.host + "]" : options.host) << ":" << port << "/"
            << std::endl;

  std::atomic<bool> finished{false};
  std::thread waiter([&] {
    int which = 0;
    sigwait(&signals, &which);
    // A signal that comes before the server runs waits for it: stop() does
    // nothing to a server that is not running yet.
    while (!finished) {
      if (server.is_running()) {
        // Closes the listening socket: the running requests end, the kept-alive
        // connections close after their current request, and listen returns.
        server.stop();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const bool listened = server.listen_after_bind();
  finished = true;
  // Ended otherwise than by a signal: wake the waiter so it can be joined.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  if (!listened) {
    std::cerr << "qelc: error: the service stopped listening" << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace qel::service
