// qelc verify: checks that a compiled program still carries the CRC its compile
// stamped, i.e. that nothing in it changed since.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "Commands.h"
#include "Diagnostics.h"
#include "qel/ProgramStamp.h"

namespace qelc {

namespace {

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// The stamp as a compile writes it: "0x" and eight hexadecimal digits.
bool ParseStamp(const char* text, uint32_t& value) {
  // The length test comes first and keeps the loop's indexes 2 to 9 inside the text.
  if (std::strlen(text) != 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  value = 0;
  for (int i = 2; i < 10; ++i) {
    char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return false;
    // Moves the earlier digits up four bits: after 1, an F gives 1 << 4 | 15 = 31.
    value = value << 4 | digit;
  }
  return true;
}

// Compares the stored and computed values as numbers, so the case of the stored digits does not
// matter. Success needs three things in turn: a readable program, a well-formed stamp and equal
// values.
int RunVerify(const VerifyOptions& o) {
  qel::ProgramStamp stamp;
  std::string error;
  HRESULT read = qel::ReadProgramStamp(o.program, stamp, error);
  // Only this result gets the words "cannot read"; for others the error text follows the quoted
  // name directly, as the rest of the sentence.
  if (read == STG_E_FILENOTFOUND) {
    PrintError("cannot read '" + o.program + "': " + error);
    return kExitFailed;
  }
  if (read != S_OK) {
    PrintError("'" + o.program + "' " + error);
    return kExitFailed;
  }
  uint32_t stored = 0;
  if (!ParseStamp(stamp.stored.c_str(), stored)) {
    // The stored text is shown as it stands, because there is no number to format.
    std::cout << "stored   " << stamp.stored << "\ncomputed " << Hex(stamp.computed) << std::endl;
    PrintError("the CRC attribute '" + stamp.stored + "' is not of the form 0x followed by eight hexadecimal digits");
    return kExitFailed;
  }
  // Both values are printed before the comparison, so a mismatch shows them too.
  std::cout << "stored   " << Hex(stored) << "\ncomputed " << Hex(stamp.computed) << std::endl;
  if (stored != stamp.computed) {
    PrintError("CRC mismatch: '" + o.program + "' was changed after it was compiled");
    return kExitFailed;
  }
  std::cout << "CRC OK" << std::endl;
  return kExitOk;
}

}  // namespace

void setup_verify(CLI::App& app) {
  auto o = std::make_shared<VerifyOptions>();
  CLI::App* cmd = app.add_subcommand("verify", "Check the CRC stamp of a compiled ZRF program");
  cmd->add_option("ZRF", o->program, "The compiled program")->required();
  cmd->callback([o] {
    int code = RunVerify(*o);
    if (code != kExitOk) Exit(code);
  });
}

}  // namespace qelc
