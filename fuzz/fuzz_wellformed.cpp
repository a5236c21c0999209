// The well-formedness scan against an independent parser (libxml2, nothing
// external loaded): for any bytes that decode and hold no document type
// declaration, the scan and the parser agree on whether they are well-formed XML.
// Where the two limits differ (libxml2 refuses nesting deeper than 256 levels, the
// scan deeper than 1000), and where libxml2 ends the text at a NUL byte, the input
// is passed over. Under ASan this also shows that
// the scan reads nothing outside its buffer. And the scan's shorter road for the
// common constructs gives exactly what the full reading of every construct gives:
// the same outcome, reason and offset.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <libxml/parser.h>

#include <pugixml.hpp>

#include "document/WellFormed.h"

namespace {

void Quiet(void*, const char*, ...) {}

bool ParserAccepts(const char* text, std::size_t size, bool& tooDeep) {
  xmlSetGenericErrorFunc(nullptr, &Quiet);
  xmlDocPtr doc = xmlReadMemory(text, static_cast<int>(size), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC);
  const xmlError* error = xmlGetLastError();
  tooDeep = error && error->message && std::strstr(error->message, "Excessive depth");
  const bool ok = doc != nullptr;
  if (doc) xmlFreeDoc(doc);
  xmlResetLastError();
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  char* raw = static_cast<char*>(pugi::get_memory_allocation_function()(size + 1));
  if (size) std::memcpy(raw, data, size);
  qel::DecodedText text;
  qel::LoadFault fault;
  if (!qel::DecodeDocument(raw, size, text, fault)) return 0;
  const qel::ScanOutcome outcome = qel::ScanWellFormed(text, fault);
  qel::LoadFault fullFault;
  const qel::ScanOutcome full = qel::ScanWellFormedFully(text, fullFault);
  if (full != outcome || (outcome != qel::ScanOutcome::kWellFormed &&
                          (fullFault.reason != fault.reason || fullFault.offset != fault.offset))) {
    std::fprintf(stderr, "the scan gives %d '%s' at %zu, the full reading %d '%s' at %zu\n", static_cast<int>(outcome),
                 fault.reason.c_str(), fault.offset, static_cast<int>(full), fullFault.reason.c_str(),
                 fullFault.offset);
    std::abort();
  }
  if (outcome != qel::ScanOutcome::kHasDocumentType && !std::memchr(text.data, 0, text.size)) {
    bool tooDeep = false;
    const bool accepted = ParserAccepts(text.data, text.size, tooDeep);
    const bool scanned = outcome == qel::ScanOutcome::kWellFormed;
    if (!tooDeep && accepted != scanned) {
      std::fprintf(stderr, "the scan says %s, the parser %s: %s\n", scanned ? "well-formed" : "not well-formed",
                   accepted ? "well-formed" : "not well-formed",
                   scanned ? "" : qel::WithPosition(fault.reason, text.data, text.size, fault.offset).c_str());
      std::abort();
    }
  }
  pugi::get_memory_deallocation_function()(text.data);
  return 0;
}
