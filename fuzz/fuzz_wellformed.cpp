// The well-formedness of a loaded document against independent parsers, with
// nothing external loaded: for any bytes that decode,
// - without a document type declaration, the scan and libxml2 agree on whether they
//   are well-formed XML (where libxml2's nesting limit, 256 levels against the scan's
//   1000, decides, the input is passed over), or else expat and the scan agree:
//   libxml2 holds names to the namespace rules and lets a few faults through;
// - with one, the loader's document type road and expat agree, where both read the
//   same declarations: an external subset or parameter entities are not read by the
//   loader, which then refuses what needs them, and its bounds on expansion and
//   nesting are its own;
// - a NUL byte is never well-formed, on either road (libxml2 alone would end the text
//   there).
// And the scan's shorter road for the common constructs gives exactly what the full
// reading of every construct gives: the same outcome, reason and offset. Under ASan
// this also shows that neither road reads outside its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <expat.h>
#include <libxml/parser.h>

#include <pugixml.hpp>

#include "document/DocumentIO.h"
#include "document/DocumentType.h"
#include "document/WellFormed.h"

namespace {

void Quiet(void*, const char*, ...) {}

bool LibXml2Accepts(const char* text, std::size_t size, bool& tooDeep) {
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

// expat reads the decoded text as UTF-8 whatever its declaration says. `names` tells
// that it refused a token holding a character above ASCII: its name rules are those
// of the editions before the fifth, which the loader follows.
bool ExpatAccepts(const char* text, std::size_t size, bool& names) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  if (!parser) std::abort();
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  const bool ok = XML_Parse(parser, text, static_cast<int>(size), XML_TRUE) == XML_STATUS_OK;
  names = false;
  if (!ok && XML_GetErrorCode(parser) == XML_ERROR_INVALID_TOKEN) {
    for (std::size_t i = 0; i < size && !names; ++i) names = static_cast<unsigned char>(text[i]) >= 0x80;
  }
  XML_ParserFree(parser);
  return ok;
}

void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

// The document type road against expat, for a document whose declaration starts at
// `doctype`.
void CheckDocumentTypeRoad(const qel::DecodedText& text, std::size_t doctype, bool hasNul) {
  pugi::xml_document doc;
  qel::LoadFault fault;
  const bool loaded = qel::LoadWithDocumentType(text, doctype, doc, fault);
  const std::string reason = fault.Text();
  if (hasNul) {
    if (loaded) Fail("a document with a NUL byte loaded on the document type road", "");
    return;
  }
  const std::string_view all(text.data, text.size);
  // What the loader does not read, and bounds that are its own.
  if (all.find("SYSTEM") != std::string_view::npos || all.find("PUBLIC") != std::string_view::npos ||
      all.find('%') != std::string_view::npos)
    return;
  if (!loaded && (reason.rfind("Entity expansion refused", 0) == 0 || reason.rfind("Elements nested more than", 0) == 0))
    return;
  bool names = false;
  const bool accepted = ExpatAccepts(text.data, text.size, names);
  if (!accepted && names && loaded) return;
  if (accepted != loaded)
    Fail(loaded ? "the document type road loads what expat refuses" : "the document type road refuses what expat loads",
         loaded ? std::string(all.substr(0, 200)) : reason);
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
  const bool hasNul = std::memchr(text.data, 0, text.size) != nullptr;
  if (outcome == qel::ScanOutcome::kHasDocumentType) {
    CheckDocumentTypeRoad(text, fault.offset, hasNul);
  } else if (hasNul) {
    if (outcome == qel::ScanOutcome::kWellFormed) Fail("the scan passes a document with a NUL byte", "");
  } else {
    bool tooDeep = false;
    bool accepted = LibXml2Accepts(text.data, text.size, tooDeep);
    const bool scanned = outcome == qel::ScanOutcome::kWellFormed;
    if (scanned) {
      // A program kept for copies is only scanned when it is loaded, and each copy
      // parses it: the parser must take every text the scan passes.
      std::string copy(text.data, text.size);
      pugi::xml_document doc;
      const pugi::xml_parse_result parsed =
          doc.load_buffer_inplace(copy.data(), copy.size(), qel::DocumentParseOptions(), pugi::encoding_utf8);
      if (!parsed) Fail("the parser refuses a text the scan passes", parsed.description());
    }
    // Where libxml2 differs, expat settles it: libxml2's tree builder holds every
    // name to the namespace rules, which the loader does not apply, and it lets some
    // faults through ('<!DOCTYPE' without white space). expat's older name rules are
    // not the loader's either.
    if (!tooDeep && accepted != scanned) {
      bool names = false;
      const bool expat = ExpatAccepts(text.data, text.size, names);
      if (expat == scanned || (names && scanned)) accepted = scanned;
    }
    if (!tooDeep && accepted != scanned) {
      if (!scanned) qel::Place(fault, text.data, text.size);
      std::fprintf(stderr, "the scan says %s, the parser %s: %s\n", scanned ? "well-formed" : "not well-formed",
                   accepted ? "well-formed" : "not well-formed",
                   scanned ? "" : fault.Text().c_str());
      std::abort();
    }
  }
  pugi::get_memory_deallocation_function()(text.data);
  return 0;
}
