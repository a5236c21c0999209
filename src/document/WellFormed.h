// What loading checks before the document model is built: the text decodes, and it
// is well-formed XML 1.0 in every rule, not only in those the XML library enforces.
//
// Loading goes in three steps over one buffer: the encoding is settled and the text
// decoded to UTF-8 (in place when it already is UTF-8), the text is scanned once,
// and only then does the XML library parse it. A document with a document type
// declaration needs the declarations applied (entities expanded, attribute defaults),
// which the scan does not do: it says so and the caller takes the other road
// (DocumentType.h).
#pragma once

#include <cstddef>
#include <string>

#include <pugixml.hpp>

namespace qel {

// How many levels below the document a node of a loaded document may lie (the root
// element is level 1, its text level 2); deeper documents are refused. A program
// needs a handful of levels, and the XML library removes a subtree recursively, so a
// pass that drops an element nested a hundred thousand levels deep would overflow
// the stack.
inline constexpr std::size_t kMaxElementDepth = 1000;

// Why a load failed and where: `offset` is a byte offset into the decoded text;
// `line` and `column` (from 1) are where the fault stands once it is placed (Place),
// 0 before that and for a fault that has no place (a file that cannot be read).
struct LoadFault {
  std::string reason;
  std::size_t offset = 0;
  std::size_t line = 0;
  std::size_t column = 0;
  // `reason`, followed by " (line L, column C)" when it is placed: the text that the
  // error line of a load ends with.
  std::string Text() const;
};

// The text of a document, decoded to UTF-8, in a buffer of the XML library's own
// allocator with one writable byte after the text (set to 0). `encoding` is the
// encoding the document was written in, which saving writes again.
struct DecodedText {
  char* data = nullptr;
  std::size_t size = 0;
  std::size_t declarationEnd = 0;  // offset just past the XML declaration, or past a BOM
  pugi::xml_encoding encoding = pugi::encoding_utf8;
};

// Settles the encoding from the byte-order mark and the XML declaration, refusing
// contradictions and encodings it cannot decode, and decodes `raw` (`size` bytes in
// a buffer of the library's allocator with room for one byte more). The buffer is
// taken over in every case: it becomes `out.data` or is freed. On failure the
// fault is placed already (its bytes are gone by then).
bool DecodeDocument(char* raw, std::size_t size, DecodedText& out, LoadFault& fault);

// The pseudo-attributes of the XML declaration at `start` of `text`, as written
// (empty when absent); false when there is no declaration there.
struct XmlDeclaration {
  std::string version, encoding, standalone;
};
bool ReadXmlDeclaration(const char* text, std::size_t size, std::size_t start, XmlDeclaration& out);

enum class ScanOutcome { kWellFormed, kHasDocumentType, kRefused };

// Scans `text` once for every rule of well-formed XML 1.0 that applies to a document
// without a document type declaration, and for the load limits (nesting depth), and
// reports the first fault in document order. Stops with kHasDocumentType at a
// document type declaration before the root element, whose offset `fault` gets.
ScanOutcome ScanWellFormed(const DecodedText& text, LoadFault& fault);

// The same scan with every construct read in full: the scan above takes the common
// ones (plain text, start tags of ASCII names with plain values, CDATA sections, the
// end tags closing them) by a shorter road. Both give the same outcome, reason and
// offset for every text; the fuzz target holds them to that.
ScanOutcome ScanWellFormedFully(const DecodedText& text, LoadFault& fault);

// Places `fault` at its offset in `text`: lines counted from 1 at each line break
// ("\r\n", "\r" or "\n"), columns in characters from 1.
void Place(LoadFault& fault, const char* text, std::size_t size);

}  // namespace qel
