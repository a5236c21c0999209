// What a compile pass answers: whether the compile goes on, and when it does not,
// why: the finding that names the cause and its subject. A pass whose cause is
// already an error line of the log (it wrote one) answers a plain false.
#pragma once

#include <optional>
#include <utility>

#include "model/Diagnostics.h"

namespace qel {

class PassResult {
 public:
  // true: the compile goes on; false: it stops, and the pass has logged why.
  PassResult(bool ok) : m_Ok(ok) {}  // NOLINT: a pass answers `return true;` as before
  // The compile stops for `reason`, which the pass did not write to the log: the
  // log keeps only the driver's line for the pass, the records keep the reason.
  static PassResult Refused(Finding reason) {
    PassResult result(false);
    result.m_Reason.emplace(std::move(reason));
    return result;
  }

  explicit operator bool() const { return m_Ok; }
  // The reason of a refusal that the log does not show; null otherwise.
  const Finding* Reason() const { return m_Reason ? &*m_Reason : nullptr; }

 private:
  bool m_Ok;
  std::optional<Finding> m_Reason;
};

}  // namespace qel
