// The CRC check of a compiled program (qel/ProgramStamp.h).
#include "qel/ProgramStamp.h"

#include <new>

#include "compile/Crc32.h"
#include "document/AllocationHook.h"
#include "document/DocumentIO.h"
#include "document/ProgramDocument.h"

namespace qel {

HRESULT ReadProgramStamp(const std::string& path, ProgramStamp& stamp, std::string& error) noexcept {
  try {
    ProgramDocument loaded;
    std::string reason;
    const unsigned long failures = DocumentAllocationFailures();
    const bool read = loaded.LoadFile(path, reason);
    // The parser reports running out of memory as a parse error; it is none.
    if (DocumentAllocationFailures() != failures) throw std::bad_alloc();
    if (!read) {
      error = reason;
      return STG_E_FILENOTFOUND;
    }
    pugi::xml_node editor = loaded->child("Editor");
    if (!editor) {
      error = "is not a QEL program (no Editor element)";
      return E_FAIL;
    }
    pugi::xml_attribute crc = editor.attribute("CRC");
    if (!crc) {
      error = "carries no CRC: it is not a compiled program";
      return E_FAIL;
    }
    // The compile computed the CRC before it set the attribute. In an indented program
    // the start tag lies outside the covered text anyway; without a line break after
    // it the tag is covered, so take the attribute off a copy to see what the compile
    // saw.
    pugi::xml_document copy;
    pugi::xml_node unstamped = copy.append_copy(editor);
    if (DocumentAllocationFailures() != failures) throw std::bad_alloc();
    unstamped.remove_attribute("CRC");
    stamp.stored = crc.value();
    stamp.computed = ComputeProgramCrc(unstamped);
    return S_OK;
  } catch (const std::bad_alloc&) {
    error = "out of memory";
    return E_OUTOFMEMORY;
  } catch (...) {
    error = "the program could not be read";
    return E_FAIL;
  }
}

}  // namespace qel
