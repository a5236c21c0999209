#include "document/DocumentIO.h"

#include "document/AllocationHook.h"
#include "document/DocumentType.h"
#include "document/PlatformFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>


namespace qel {

namespace {

bool StartsWithBom(const unsigned char* p, std::size_t n) {
  return (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) ||
         (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) ||
         (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF);
}

}  // namespace

unsigned int DocumentParseOptions() {
  // Everything the editor wrote is kept: comments, declaration, processing
  // instructions, the document type and whitespace-only text between elements.
  // pugixml never fetches external entities and expands none but the predefined ones.
  return pugi::parse_default | pugi::parse_comments | pugi::parse_declaration | pugi::parse_pi |
         pugi::parse_doctype | pugi::parse_ws_pcdata;
}

namespace {

// The node after `node` in document order within the subtree of `root`, without
// recursion (the depth of the tree comes from the input); none after the last.
// `depth` follows the step: +1 into a child, -1 for each level climbed.
pugi::xml_node NextInDocumentOrder(pugi::xml_node node, const pugi::xml_node& root, long& depth) {
  if (pugi::xml_node child = node.first_child()) {
    ++depth;
    return child;
  }
  while (node && node != root && !node.next_sibling()) {
    node = node.parent();
    --depth;
  }
  return node && node != root ? node.next_sibling() : pugi::xml_node();
}

// Loads the text in `owned` (`size` bytes in a buffer of the parser's allocator with
// room for one byte more) into `doc`; takes both over. The XML library lets through much
// that no XML document may hold, and the compiled program is the loaded document
// written out again, so a document is first decoded and scanned in full (one pass
// over the buffer, which also enforces the nesting limit), and only a document that
// passes is parsed, in place.
bool LoadOwnedBuffer(std::unique_ptr<pugi::xml_document> doc, char* owned, std::size_t size, LoadedDocument& out,
                     std::string& reason) {
  out.doc.reset();
  out.lines.reset();
  out.hadBom = StartsWithBom(reinterpret_cast<const unsigned char*>(owned), size);
  DecodedText text;
  LoadFault fault;
  if (!DecodeDocument(owned, size, text, fault)) {
    reason = fault.reason;
    return false;
  }
  // Freed on every way out, out of memory included, until the parser takes it.
  struct FreeBuffer {
    void operator()(char* p) const { pugi::get_memory_deallocation_function()(p); }
  };
  std::unique_ptr<char, FreeBuffer> held(text.data);
  switch (ScanWellFormed(text, fault)) {
    case ScanOutcome::kRefused:
      reason = WithPosition(fault.reason, text.data, text.size, fault.offset);
      return false;
    case ScanOutcome::kHasDocumentType:
      if (!LoadWithDocumentType(text, fault.offset, *doc, reason)) return false;
      break;
    case ScanOutcome::kWellFormed: {
      // Taken before the parse, which rewrites the text in place.
      out.lines = SourceLines::Index(text.data, text.size);
      pugi::xml_parse_result result =
          doc->load_buffer_inplace_own(held.release(), text.size, DocumentParseOptions(), pugi::encoding_utf8);
      if (!result) {
        // The scan passed, so this is the parser's own limit (memory, most likely).
        // The buffer is the parser's now (freed with the document) and partly
        // rewritten, so the position is counted over what is left of it.
        out.lines.reset();
        reason = WithPosition(result.description(), text.data, text.size, static_cast<std::size_t>(result.offset));
        return false;
      }
      break;
    }
  }
  out.doc = std::move(doc);
  out.encoding = text.encoding;
  return true;
}

// Memory of the parser's own allocator, which the parser takes over with the text.
char* AllocateParserBuffer(std::size_t size) {
  char* owned = static_cast<char*>(pugi::get_memory_allocation_function()(size + 1));
  if (!owned) throw std::bad_alloc();
  return owned;
}

struct ClosingFile {
  std::FILE* file;
  ~ClosingFile() {
    if (file) std::fclose(file);
  }
};

// The slow way, for a file whose size changed while it was read: in pieces, then
// copied into one buffer. `readError` tells whether the reading failed.
char* ReadInPieces(std::FILE* file, std::size_t& size, bool& readError) {
  std::fseek(file, 0, SEEK_SET);
  std::vector<char> bytes;
  char chunk[1 << 16];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  readError = std::ferror(file) != 0;
  size = bytes.size();
  char* owned = AllocateParserBuffer(size);
  if (size) std::memcpy(owned, bytes.data(), size);
  return owned;
}

// The file is read straight into one buffer of the parser's own allocator, which the
// parser takes over and parses in place: a large program is held once, not copied.
// Should the file change size while it is read, it is read again the slow way.
// Null when the reading failed.
char* ReadIntoParserBuffer(std::FILE* file, std::size_t& size) {
  std::fseek(file, 0, SEEK_END);
  long expected = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  size = expected > 0 ? static_cast<std::size_t>(expected) : 0;
  char* owned = AllocateParserBuffer(size);
  std::size_t got = size ? std::fread(owned, 1, size, file) : 0;
  bool complete = got == size && std::fgetc(file) == EOF;
  bool readError = std::ferror(file) != 0;
  if (!complete && !readError) {
    pugi::get_memory_deallocation_function()(owned);
    owned = ReadInPieces(file, size, readError);
  }
  if (!readError) return owned;
  pugi::get_memory_deallocation_function()(owned);
  return nullptr;
}

}  // namespace

bool LoadDocumentBuffer(const void* data, std::size_t size, LoadedDocument& out, std::string& reason) {
  auto doc = std::make_unique<pugi::xml_document>();  // before the buffer, as for a file
  char* owned = AllocateParserBuffer(size);
  if (size) std::memcpy(owned, data, size);
  return LoadOwnedBuffer(std::move(doc), owned, size, out, reason);
}

bool LoadDocumentFile(const std::string& path, LoadedDocument& out, std::string& reason) {
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::u8path(path), ec)) {
    reason = "Error reading from file/stream";
    out.doc.reset();
    return false;
  }
  // Made before the buffer, whose memory nothing else would release should it throw.
  auto doc = std::make_unique<pugi::xml_document>();
  ClosingFile opened{platform::OpenForReading(path)};
  if (!opened.file) {
    reason = "File was not found";
    out.doc.reset();
    return false;
  }
  std::size_t size = 0;
  char* owned = ReadIntoParserBuffer(opened.file, size);
  std::fclose(opened.file);  // not held open while the text is parsed
  opened.file = nullptr;
  if (!owned) {
    reason = "Error reading from file/stream";
    out.doc.reset();
    return false;
  }
  return LoadOwnedBuffer(std::move(doc), owned, size, out, reason);
}

void CopyDocument(const pugi::xml_document& from, pugi::xml_document& to) {
  const unsigned long failures = DocumentAllocationFailures();
  to.reset(from);
  if (DocumentAllocationFailures() == failures) return;
  to.reset();
  throw std::bad_alloc();
}

void NormalizeLineBreaks(pugi::xml_node root) {
  // Document order without recursion: the depth of the tree comes from the input.
  long depth = 0;
  for (pugi::xml_node node = root; node; node = NextInDocumentOrder(node, root, depth)) {
    switch (node.type()) {
      case pugi::node_cdata:
      case pugi::node_comment:
      case pugi::node_pi:
      case pugi::node_doctype:
        if (std::strchr(node.value(), '\r')) {
          std::string text;
          for (const char* p = node.value(); *p; ++p) {
            if (*p != '\r') text += *p;
            else if (p[1] != '\n') text += '\n';
          }
          node.set_value(text.c_str());
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace qel
