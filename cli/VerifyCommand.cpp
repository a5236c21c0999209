// qelc verify: checks that a compiled program still carries the CRC its compile
// stamped, i.e. that nothing in it changed since.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include "Commands.h"
#include "compile/Crc32.h"
#include "document/DocumentIO.h"

namespace qelc {

namespace {

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// The stamp as a compile writes it: "0x" and eight hexadecimal digits.
bool ParseStamp(const char* text, uint32_t& value) {
  if (std::strlen(text) != 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  value = 0;
  for (int i = 2; i < 10; ++i) {
    char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return false;
    value = value << 4 | digit;
  }
  return true;
}

int RunVerify(const VerifyOptions& o) {
  qel::LoadedDocument loaded;
  std::string reason;
  if (!qel::LoadDocumentFile(o.program, loaded, reason)) {
    std::cerr << "error: cannot read '" << o.program << "': " << reason << std::endl;
    return kExitFailed;
  }
  pugi::xml_node editor = loaded.doc->child("Editor");
  if (!editor) {
    std::cerr << "error: '" << o.program << "' is not a QEL program (no Editor element)" << std::endl;
    return kExitFailed;
  }
  pugi::xml_attribute stamp = editor.attribute("CRC");
  if (!stamp) {
    std::cerr << "error: '" << o.program << "' carries no CRC: it is not a compiled program" << std::endl;
    return kExitFailed;
  }

  // The compile computed the CRC before it set the attribute. In an indented program
  // the start tag lies outside the covered text anyway; without a line break after it
  // the tag is covered, so take the attribute off a copy to see what the compile saw.
  pugi::xml_document copy;
  pugi::xml_node unstamped = copy.append_copy(editor);
  unstamped.remove_attribute("CRC");
  uint32_t computed = qel::ComputeProgramCrc(unstamped);

  uint32_t stored = 0;
  if (!ParseStamp(stamp.value(), stored)) {
    std::cout << "stored   " << stamp.value() << "\ncomputed " << Hex(computed) << std::endl;
    std::cerr << "error: the CRC attribute '" << stamp.value()
              << "' is not of the form 0x followed by eight hexadecimal digits" << std::endl;
    return kExitFailed;
  }
  std::cout << "stored   " << Hex(stored) << "\ncomputed " << Hex(computed) << std::endl;
  if (stored != computed) {
    std::cerr << "error: CRC mismatch: '" << o.program << "' was changed after it was compiled" << std::endl;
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
