// The one way qelc writes JSON.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qelc {

// `value` as JSON text: bytes of a path or a name that are not UTF-8 become U+FFFD
// (as in the compiler's log) instead of ending the output with an exception.
std::string DumpJson(const nlohmann::ordered_json& value, int indent);

}  // namespace qelc
