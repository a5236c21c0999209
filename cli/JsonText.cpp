/*
 * Turns JSON values into text, leaving valid non-ASCII characters unescaped.
 */
#include "JsonText.h"

namespace qelc {

std::string DumpJson(const nlohmann::ordered_json& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace qelc
