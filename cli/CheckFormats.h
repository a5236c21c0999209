// The three output forms of qelc check. Text: one "FILE:LINE:COLUMN: severity:
// message [code]" line per diagnostic and a summary line, every name kept to its line;
// JSON; SARIF 2.1.0. Apart from the command, so that whatever feeds hostile names
// through the outputs can reach them.
#pragma once

#include <string>

#include "qel/Check.h"

namespace qelc {

std::string FormatText(const qel::CheckReport& report);
std::string FormatJson(const qel::CheckReport& report);
std::string FormatSarif(const qel::CheckReport& report);

}  // namespace qelc
