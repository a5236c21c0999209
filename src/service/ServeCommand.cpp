// qelc serve: the compile service over HTTP, for the masters beneath one root.
#include <cstdlib>
#include <memory>
#include <thread>

#include "Commands.h"
#include "service/Service.h"

namespace qelc {

namespace {

// Registers the serve subcommand and runs the service from its callback. The options write into
// one shared holder that starts with the defaults. After parsing, the callback splits the listen
// address, resolves the root and job count, and blocks in Serve until the service ends.
struct ServeCommandOptions {
  std::string root = ".";
  std::string listen = "127.0.0.1:8080";
  std::string token;
  unsigned jobs = 0;
  std::size_t maxBody = 16u << 20;
};

// "HOST:PORT", the host of an IPv6 address in brackets: "[::1]:8080".
bool SplitListen(const std::string& text, std::string& host, int& port) {
  // The last colon divides the text, so "[::1]:8080" gives "[::1]", stripped to "::1" below, and
  // "8080".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string digits = text.substr(colon + 1);
  // Five digits at most keep atoi within int; 99999 passes here and fails the range check below.
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5) return false;
  port = std::atoi(digits.c_str());
  return port <= 65535;
}

}  // namespace

void setup_serve(CLI::App& app) {
  // Shared with the callback, which runs after this function has returned.
  auto o = std::make_shared<ServeCommandOptions>();
  CLI::App* cmd = app.add_subcommand(
      "serve", "Serve the master programs beneath a folder over HTTP: compile, check, report, diff and the explorer");
  cmd->add_option("--root", o->root, "The folder whose .qel files are served (default: the working directory)")
      ->check(CLI::ExistingDirectory);
  cmd->add_option("--listen", o->listen, "HOST:PORT to listen on (default 127.0.0.1:8080; port 0 picks a free one)");
  cmd->add_option("--token", o->token, "Answer only requests with 'Authorization: Bearer TOKEN'");
  cmd->add_option("-j,--jobs", o->jobs, "Compiles running at once; the others wait (default: the number of cores)")
      ->check(CLI::PositiveNumber);
  cmd->add_option("--max-body", o->maxBody, "The largest request body accepted, in bytes (default 16 MiB)")
      ->check(CLI::PositiveNumber);
  cmd->callback([o] {
    qel::service::ServeOptions s;
    if (!SplitListen(o->listen, s.host, s.port)) UsageError("--listen takes HOST:PORT, not '" + o->listen + "'");
    s.root = AbsolutePath(o->root);
    s.token = o->token;
    // 0 means -j was not given, as PositiveNumber refuses a typed 0; hardware_concurrency may also
    // give 0, hence the floor of 1.
    s.jobs = o->jobs != 0 ? o->jobs : std::max(1u, std::thread::hardware_concurrency());
    s.maxBody = o->maxBody;
    const int code = qel::service::Serve(s);
    if (code != kExitOk) Exit(code);
  });
}

}  // namespace qelc
