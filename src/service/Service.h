// qelc serve: the compile service. Plant systems ask it for compiled programs over
// HTTP; engineers explore variants in its page. It serves the master programs
// beneath one root directory and parses each once.
#pragma once

#include <cstddef>
#include <string>

namespace qel::service {

struct ServeOptions {
  std::string root;              // absolute; the masters are the .qel files beneath it
  std::string host = "127.0.0.1";
  int port = 8080;               // 0: any free port
  std::string token;             // empty: no Authorization needed
  unsigned jobs = 1;             // compiles running at once
  std::size_t maxBody = 16u << 20;
};

// Serves until SIGINT or SIGTERM, then lets the running requests finish. The first
// line on standard output is "listening on http://HOST:PORT/". Gives the exit code:
// 0 after a signal, 1 when it cannot listen or open the root.
int Serve(const ServeOptions& options);

}  // namespace qel::service
