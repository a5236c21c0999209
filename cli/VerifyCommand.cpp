// qelc verify: checks that a compiled program still carries the CRC its compile
// stamped, i.e. that nothing in it changed since.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "Commands.h"
#include "Diagnostics.h"
#include "qel/ProgramStamp.h"

namespace qelc {

namespace {

// Pads to eight digits, so 255 gives "0x000000FF"; these ten characters and the ending null fit in
// the buffer.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// The stamp as a compile writes it: "0x" and eight hexadecimal digits.
bool ParseStamp(const char* text, uint32_t& value) {
  // The length is tested first, which makes every index used below valid.
  if (std::strlen(text) != 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  value = 0;
  for (int i = 2; i < 10; ++i) {
    char c = text[i];
    uint32_t digit;
    if (c >= '0' && c <= '9') digit = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<uint32_t>(c - 'A' + 10);
    else return false;
    // Each digit moves the earlier ones up four bits: "0x000001A3" goes from 1 to 26 to 419. Eight
    // digits fill the 32 bits exactly, so none is lost.
    value = value << 4 | digit;
  }
  return true;
}

// Standard input in a file of its own for the stamp reader, removed when done.
class StdinCopy {
 public:
  // Reads all of standard input before it creates the file, so a failed read leaves nothing behind
  // on disk.
  StdinCopy() {
    std::string bytes;
    try {
      bytes = ReadInput(kStdio);
    } catch (const std::exception& e) {
      UsageError(e.what());
    }
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) UsageError("no directory for temporary files: " + ec.message());
    for (int attempt = 0; attempt < 100 && m_Path.empty(); ++attempt) {
      std::filesystem::path candidate = dir / ("qelc-verify-" + std::to_string(std::rand()) + ".zrf");
      // A name already taken costs one attempt and its file is left alone.
      if (std::filesystem::exists(candidate, ec)) continue;
      std::ofstream out(candidate, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      out.close();
      // Tested after close, because the last buffered bytes are written there and a full disk may
      // show only then.
      if (!out) UsageError("cannot copy standard input to '" + candidate.string() + "'");
      // Set only once the copy is complete; a path that is no longer empty also ends the loop.
      m_Path = candidate;
    }
    if (m_Path.empty()) UsageError("cannot make a temporary file for standard input");
  }
  ~StdinCopy() {
    std::error_code ec;
    // The overload with an error code does not throw for a file that cannot be removed, which
    // matters in a destructor.
    std::filesystem::remove(m_Path, ec);
  }
  std::string Path() const { return m_Path.u8string(); }

 private:
  std::filesystem::path m_Path;
};

int RunVerify(const VerifyOptions& o) {
  qel::ProgramStamp stamp;
  std::string error;
  // Lives until the function returns, so the temporary file is still there while the stamp is
  // read. Messages use o.program and so show '-', not the temporary path.
  std::unique_ptr<StdinCopy> copy;
  if (o.program == kStdio) copy = std::make_unique<StdinCopy>();
  HRESULT read = qel::ReadProgramStamp(copy ? copy->Path() : o.program, stamp, error);
  if (read == STG_E_FILENOTFOUND) {
    PrintError("cannot read '" + o.program + "': " + error);
    return kExitFailed;
  }
  // Any result but S_OK counts as a failure, even another success code.
  if (read != S_OK) {
    PrintError("'" + o.program + "' " + error);
    return kExitFailed;
  }
  uint32_t stored = 0;
  if (!ParseStamp(stamp.stored.c_str(), stored)) {
    // The stored text is shown as found, since it has no number to format.
    std::cout << "stored   " << stamp.stored << "\ncomputed " << Hex(stamp.computed) << std::endl;
    PrintError("the CRC attribute '" + stamp.stored + "' is not of the form 0x followed by eight hexadecimal digits");
    return kExitFailed;
  }
  // Formatting the parsed number again gives both lines the same form, so a stamp in lower case
  // can still be compared by eye.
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
  // The options are filled when the command line is parsed, after this function has returned, so
  // the callback shares ownership of them.
  auto o = std::make_shared<VerifyOptions>();
  CLI::App* cmd = app.add_subcommand("verify", "Check the CRC stamp of a compiled ZRF program");
  cmd->add_option("ZRF", o->program, "The compiled program ('-': read it from standard input)")
      ->required()
      ->check(ExistingFile());
  cmd->callback([o] {
    int code = RunVerify(*o);
    // Success simply returns, and Run then finishes standard output with kExitOk.
    if (code != kExitOk) Exit(code);
  });
}

}  // namespace qelc
