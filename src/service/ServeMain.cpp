// qelc-serve: the compile service, started by `qelc serve` with the options it has
// already checked: ROOT HOST PORT JOBS MAX_BODY, and the token (if any) in
// QELC_SERVE_TOKEN. Not meant to be run by hand.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "service/Service.h"

namespace {

bool Number(const char* text, unsigned long long max, unsigned long long& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return *text != '\0' && *end == '\0' && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
  qel::service::ServeOptions s;
  unsigned long long port = 0, jobs = 0, maxBody = 0;
  if (argc != 6 || !Number(argv[3], 65535, port) || !Number(argv[4], 1u << 20, jobs) || jobs == 0 ||
      !Number(argv[5], ~0ull, maxBody) || maxBody == 0) {
    std::fputs("qelc-serve: error: start the service with 'qelc serve'\n", stderr);
    return 2;
  }
  s.root = argv[1];
  s.host = argv[2];
  s.port = static_cast<int>(port);
  s.jobs = static_cast<unsigned>(jobs);
  s.maxBody = static_cast<std::size_t>(maxBody);
  if (const char* token = std::getenv("QELC_SERVE_TOKEN")) s.token = token;
  return qel::service::Serve(s);
}
