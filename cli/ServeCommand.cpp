// qelc serve: the compile service over HTTP, for the masters beneath one root. The
// service is its own program, qelc-serve, beside qelc: the HTTP library and what it
// brings (TLS, compression) are then loaded by the service alone, not by every compile.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

#include "Commands.h"
#include "Diagnostics.h"
#include "System.h"

namespace qelc {

namespace {

struct ServeCommandOptions {
  std::string root = ".";
  std::string listen = "127.0.0.1:8080";
  std::string token;
  unsigned jobs = 0;
  std::size_t maxBody = 16u << 20;
};

// "HOST:PORT", the host of an IPv6 address in brackets: "[::1]:8080".
bool SplitListen(const std::string& text, std::string& host, int& port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string digits = text.substr(colon + 1);
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 5) return false;
  port = std::atoi(digits.c_str());
  return port <= 65535;
}

}  // namespace

void setup_serve(CLI::App& app) {
  auto o = std::make_shared<ServeCommandOptions>();
  CLI::App* cmd = app.add_subcommand(
      "serve", "Serve the master programs beneath a folder over HTTP: compile, check, report, diff and the explorer");
  cmd->add_option("--root", o->root, "The folder whose .qel files are served (default: the working directory)")
      ->check(CLI::ExistingDirectory);
  cmd->add_option("--listen", o->listen, "HOST:PORT to listen on (default 127.0.0.1:8080; port 0 picks a free one)");
  CLI::Option* token =
      cmd->add_option("--token", o->token, "Answer only requests with 'Authorization: Bearer TOKEN'");
  cmd->add_option("-j,--jobs", o->jobs, "Compiles running at once; the others wait (default: the number of cores)")
      ->check(CLI::PositiveNumber);
  cmd->add_option("--max-body", o->maxBody, "The largest request body accepted, in bytes (default 16 MiB)")
      ->check(CLI::PositiveNumber);
  cmd->callback([o, token] {
    // An empty token would serve everyone: a unit file's "--token ${QELC_TOKEN}" whose
    // variable is unset must not start an open service.
    if (token->count() > 0 && o->token.empty()) UsageError("--token is empty: the service would answer anyone");
    std::string host;
    int port = 0;
    if (!SplitListen(o->listen, host, port)) UsageError("--listen takes HOST:PORT, not '" + o->listen + "'");
    const unsigned jobs = o->jobs != 0 ? o->jobs : std::max(1u, std::thread::hardware_concurrency());
    // The token goes through the environment, which only this user can read, and not
    // through the arguments, which every user of the machine can.
    const std::string failure = RunBeside(
        "qelc-serve",
        {AbsolutePath(o->root), host, std::to_string(port), std::to_string(jobs), std::to_string(o->maxBody)},
        {{"QELC_SERVE_TOKEN", o->token}});
    PrintError("cannot start the service: " + failure);
    Exit(kExitFailed);
  });
}

}  // namespace qelc
