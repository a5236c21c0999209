// The variable sanitiser: at most 255 bytes, each kept byte one of the allowed ones,
// every other byte a '?' in its place; and SetProgramVar stores exactly that.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "document/XmlText.h"
#include "inputs/InputPasses.h"
#include "session/CQELCompilerBase.h"

namespace {

bool Kept(unsigned char c) { return c >= 0x20 && c <= 0x7E && c != '\\'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string original(reinterpret_cast<const char*>(data), size);
  std::string value = original;
  qel::inputs::SanitizeVariableValue(value);

  qelfuzz::Check(value.size() == std::min<std::size_t>(original.size(), 255), "sanitised length is wrong");
  for (std::size_t i = 0; i < value.size(); ++i) {
    const unsigned char in = static_cast<unsigned char>(original[i]);
    const char expected = Kept(in) ? original[i] : '?';
    qelfuzz::Check(value[i] == expected, "a byte was not kept or replaced as it should be");
  }
  std::string twice = value;
  qel::inputs::SanitizeVariableValue(twice);
  qelfuzz::Check(twice == value, "sanitising is not idempotent");

  // Through the host: a part variable holds the cleaned value, a program variable too.
  qel::CQELCompilerBase session;
  session.SetLogLevel(qel::LEVEL_ALL);
  qelfuzz::Check(session.SetProgramVar("$PRT", original) == S_OK, "SetProgramVar $PRT failed");
  qelfuzz::Check(session.m_Inputs.m_PartVarPRT == value, "the part variable is not the sanitised value");
  qelfuzz::Check(session.SetProgramVar("$CTN", original) == S_OK, "SetProgramVar $CTN failed");
  // As given, as far as the log can carry it: bytes that are no UTF-8 show as U+FFFD.
  qelfuzz::Check(session.LogText().find("with value -  " + qel::ToValidUtf8(original)) != std::string::npos,
                 "the program variable's line does not show the value as given");
  qelfuzz::Check(qel::IsValidUtf8(session.LogText()), "the log is not valid UTF-8");
  const std::string* stored = session.m_Inputs.m_ProgramVars.Find("$CTN");
  qelfuzz::Check(stored && *stored == value, "the program variable is not the sanitised value");
  return 0;
}
