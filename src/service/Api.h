// What the service answers, apart from HTTP: each endpoint takes the request's body
// (JSON) and gives a status, a content type and a body. The compiles run in sessions
// driven call by call as `qelc compile` drives them, each on its own copy of a parse
// the master store keeps.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "service/MasterStore.h"

namespace qel::service {

struct Reply {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// {"error": "..."} with that status.
Reply ErrorReply(int status, const std::string& message);

// At most `limit` holders at once; the others wait in turn.
class Slots {
 public:
  explicit Slots(unsigned limit) : m_Free(limit) {}
  void Acquire();
  void Release();

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Freed;
  unsigned m_Free;
};

class Api {
 public:
  // `jobs` bounds the compiles (and checks and reports) that run at once.
  Api(MasterStore& store, unsigned jobs);

  Reply Masters();
  Reply Features(const std::string& name);
  // `raw`: the program's own bytes as the body, the outcome in headers.
  Reply Compile(const std::string& body, bool raw);
  Reply Check(const std::string& body);
  // `diagnostics`: the report beside the compile's diagnostic records and advice,
  // {"report": ..., "diagnostics": [...], "advice": [...]}, instead of the report alone.
  Reply Report(const std::string& body, bool diagnostics);
  Reply Diff(const std::string& body);

 private:
  MasterStore& m_Store;
  Slots m_Slots;
};

}  // namespace qel::service
