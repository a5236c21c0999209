#include "document/ProgramDocument.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "document/AllocationHook.h"
#include "document/DocumentIO.h"
#include "document/DocumentSave.h"
#include "document/DocumentType.h"
#include "document/NetRun.h"
#include "document/PlatformFile.h"
#include "document/WellFormed.h"

namespace qel {

namespace {

bool StartsWithBom(const unsigned char* p, std::size_t n) {
  return (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) ||
         (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) ||
         (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF);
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

// Loads the text in `owned` (`size` bytes in a buffer of the parser's allocator with
// room for one byte more) into `doc`; takes both over. The XML library lets through much
// that no XML document may hold, and the compiled program is the loaded document
// written out again, so a document is first decoded and scanned in full (one pass
// over the buffer, which also enforces the nesting limit), and only a document that
// passes is parsed, in place.
bool ProgramDocument::LoadOwned(std::unique_ptr<pugi::xml_document> doc, char* owned, std::size_t size,
                                LoadFault& fault, Keep keep) {
  Reset();
  fault = LoadFault();
  const bool hadBom = StartsWithBom(reinterpret_cast<const unsigned char*>(owned), size);
  DecodedText text;
  if (!DecodeDocument(owned, size, text, fault)) return false;
  // Freed on every way out, out of memory included, until the parser takes it.
  struct FreeBuffer {
    void operator()(char* p) const { pugi::get_memory_deallocation_function()(p); }
  };
  std::unique_ptr<char, FreeBuffer> held(text.data);
  std::shared_ptr<const SourceLines> lines;
  std::shared_ptr<const std::string> kept;
  switch (ScanWellFormed(text, fault)) {
    case ScanOutcome::kRefused:
      Place(fault, text.data, text.size);
      return false;
    case ScanOutcome::kHasDocumentType:
      if (!LoadWithDocumentType(text, fault.offset, *doc, fault)) return false;
      break;
    case ScanOutcome::kWellFormed: {
      // Taken before the parse, which rewrites the text in place.
      lines = SourceLines::Index(text.data, text.size);
      if (keep == Keep::kTextForCopies && lines) {
        // The scan has shown that the text is well-formed, which is all the parser
        // would refuse but memory; the copies parse it, and a tree made here would
        // only be freed again before the first of them. A text too long to index
        // keeps its parse instead, and is copied node by node.
        kept = std::make_shared<const std::string>(text.data, text.size);
        break;
      }
      pugi::xml_parse_result result =
          doc->load_buffer_inplace_own(held.release(), text.size, DocumentParseOptions(), pugi::encoding_utf8);
      if (!result) {
        // The scan passed, so this is the parser's own limit (memory, most likely).
        // The buffer is the parser's now (freed with the document) and partly
        // rewritten, so the position is counted over what is left of it.
        fault = {result.description(), static_cast<std::size_t>(result.offset)};
        Place(fault, text.data, text.size);
        return false;
      }
      break;
    }
  }
  if (kept) {
    doc.reset();
    m_Encoding = text.encoding;
    m_HadBom = hadBom;
    m_Lines = std::move(lines);
    m_Text = std::move(kept);
    return true;
  }
  Adopt(std::move(doc), text.encoding, hadBom, std::move(lines));
  return true;
}

bool ProgramDocument::LoadBuffer(const void* data, std::size_t size, LoadFault& fault, Keep keep) {
  auto doc = std::make_unique<pugi::xml_document>();  // before the buffer, as for a file
  char* owned = AllocateParserBuffer(size);
  if (size) std::memcpy(owned, data, size);
  return LoadOwned(std::move(doc), owned, size, fault, keep);
}

bool ProgramDocument::LoadFile(const std::string& path, LoadFault& fault, Keep keep) {
  Reset();
  fault = LoadFault();
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::u8path(path), ec)) {
    fault.reason = "Error reading from file/stream";
    return false;
  }
  // Made before the buffer, whose memory nothing else would release should it throw.
  auto doc = std::make_unique<pugi::xml_document>();
  ClosingFile opened{platform::OpenForReading(path)};
  if (!opened.file) {
    fault.reason = "File was not found";
    return false;
  }
  std::size_t size = 0;
  char* owned = ReadIntoParserBuffer(opened.file, size);
  std::fclose(opened.file);  // not held open while the text is parsed
  opened.file = nullptr;
  if (!owned) {
    fault.reason = "Error reading from file/stream";
    return false;
  }
  return LoadOwned(std::move(doc), owned, size, fault, keep);
}

bool ProgramDocument::LoadFile(const std::string& path, std::string& reason) {
  LoadFault fault;
  const bool loaded = LoadFile(path, fault);
  reason = fault.Text();
  return loaded;
}

bool ProgramDocument::LoadBuffer(const void* data, std::size_t size, std::string& reason) {
  LoadFault fault;
  const bool loaded = LoadBuffer(data, size, fault);
  reason = fault.Text();
  return loaded;
}

void ProgramDocument::Adopt(std::unique_ptr<pugi::xml_document> doc, pugi::xml_encoding encoding, bool hadBom,
                            std::shared_ptr<const SourceLines> lines) {
  m_Doc = std::move(doc);
  m_Encoding = encoding;
  m_HadBom = hadBom;
  m_Lines = m_Doc ? std::move(lines) : nullptr;
  m_NetRuns.clear();
  m_Text.reset();
}

void ProgramDocument::CopyOf(const ProgramDocument& from) {
  Reset();
  if (!from.Copyable()) return;
  auto copy = std::make_unique<pugi::xml_document>();
  if (!from.m_Text) {
    CopyDocument(*from.m_Doc, *copy);
    Adopt(std::move(copy), from.m_Encoding, from.m_HadBom);
    // The copy's runs are other nodes: found again in it, which a master as loaded never needs.
    if (!from.m_NetRuns.empty()) m_NetRuns = xml::FindNetRuns(*m_Doc);
    return;
  }
  // The same text parsed the same way gives the same document as the load's, whose
  // nodes keep their offsets into it, so the lines of `from` place them: a finding
  // costs no walk through the master, and a node the passes moved keeps the place it
  // came from.
  const std::string& text = *from.m_Text;
  char* owned = AllocateParserBuffer(text.size());
  if (!text.empty()) std::memcpy(owned, text.data(), text.size());
  const unsigned long failures = DocumentAllocationFailures();
  // The parser owns the buffer from here on, whatever it answers.
  const pugi::xml_parse_result parsed =
      copy->load_buffer_inplace_own(owned, text.size(), DocumentParseOptions(), pugi::encoding_utf8);
  if (DocumentAllocationFailures() != failures) throw std::bad_alloc();
  if (!parsed) {
    // The load's scan passed this text: a parser that refuses it nonetheless is
    // refused as the load would have refused it, at its place in the text.
    CopyRefused refused;
    refused.fault = {parsed.description(), static_cast<std::size_t>(parsed.offset)};
    Place(refused.fault, text.data(), text.size());
    throw refused;
  }
  Adopt(std::move(copy), from.m_Encoding, from.m_HadBom, from.m_Lines);
}

void ProgramDocument::Reset() {
  m_Doc.reset();
  m_Encoding = pugi::encoding_utf8;
  m_HadBom = false;
  m_Lines.reset();
  m_NetRuns.clear();
  m_Text.reset();
}

std::string ProgramDocument::Serialize() const {
  return m_Doc ? SerializeDocument(*m_Doc, m_Encoding, m_HadBom, &m_NetRuns) : std::string();
}

void ProgramDocument::ExpandNetRuns() {
  while (!m_NetRuns.empty()) {
    xml::ExpandNetRun(m_NetRuns.back());
    m_NetRuns.pop_back();
  }
}

}  // namespace qel
