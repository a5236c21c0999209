#include "document/DocumentIO.h"

#include "document/DocumentType.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <system_error>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qel {

namespace {

struct StringWriter : pugi::xml_writer {
  std::string& out;
  explicit StringWriter(std::string& target) : out(target) {}
  void write(const void* data, std::size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

// The line feed that separates top-level nodes, in the document's encoding.
const char* LineFeed(pugi::xml_encoding encoding, std::size_t& size) {
  switch (encoding) {
    case pugi::encoding_utf16_le: size = 2; return "\n\0";
    case pugi::encoding_utf16_be: size = 2; return "\0\n";
    case pugi::encoding_utf32_le: size = 4; return "\n\0\0\0";
    case pugi::encoding_utf32_be: size = 4; return "\0\0\0\n";
    default: size = 1; return "\n";
  }
}

const char* ByteOrderMark(pugi::xml_encoding encoding, std::size_t& size) {
  switch (encoding) {
    case pugi::encoding_utf8: size = 3; return "\xEF\xBB\xBF";
    case pugi::encoding_utf16_le: size = 2; return "\xFF\xFE";
    case pugi::encoding_utf16_be: size = 2; return "\xFE\xFF";
    case pugi::encoding_utf32_le: size = 4; return "\xFF\xFE\0\0";
    case pugi::encoding_utf32_be: size = 4; return "\0\0\xFE\xFF";
    default: size = 0; return "";
  }
}

bool StartsWithBom(const unsigned char* p, std::size_t n) {
  return (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) ||
         (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) ||
         (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF);
}

HRESULT ResultFromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return static_cast<HRESULT>(0x80070005u);  // access denied
    case ENOENT:
    case ENOTDIR:
      return static_cast<HRESULT>(0x80070003u);  // path not found
    case ENOSPC:
      return static_cast<HRESULT>(0x80070070u);  // disk full
    case ENAMETOOLONG:
      return static_cast<HRESULT>(0x800700CEu);  // file name too long
    default:
      return E_FAIL;
  }
}

// The code of a failed file-system operation. A code of the generic category is an
// errno value; a system code is an errno value too, except on Windows, where it is
// the platform's own error number and maps onto the platform's result code.
HRESULT ResultFromErrorCode(const std::error_code& ec) {
#if defined(_WIN32)
  if (ec.category() != std::generic_category() && ec.value() > 0)
    return static_cast<HRESULT>(0x80070000u | (static_cast<uint32_t>(ec.value()) & 0xFFFFu));
#endif
  return ResultFromErrno(ec.value());
}

std::string RandomSuffix() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string suffix;
  for (int i = 0; i < 12; ++i) suffix += alphabet[device() % (sizeof alphabet - 1)];
  return suffix;
}

int OpenExclusive(const std::string& path) {
#if defined(_WIN32)
  return _wopen(std::filesystem::u8path(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                _S_IREAD | _S_IWRITE);
#else
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
#if defined(_WIN32)
    unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    int n = _write(fd, bytes.data() + done, chunk);
#else
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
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
      pugi::xml_parse_result result =
          doc->load_buffer_inplace_own(held.release(), text.size, DocumentParseOptions(), pugi::encoding_utf8);
      if (!result) {
        // The scan passed, so this is the parser's own limit (memory, most likely).
        // The buffer is the parser's now (freed with the document) and partly
        // rewritten, so the position is counted over what is left of it.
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

}  // namespace

bool LoadDocumentBuffer(const void* data, std::size_t size, LoadedDocument& out, std::string& reason) {
  auto doc = std::make_unique<pugi::xml_document>();  // before the buffer, as for a file
  char* owned = static_cast<char*>(pugi::get_memory_allocation_function()(size + 1));
  if (!owned) throw std::bad_alloc();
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
  std::FILE* file = nullptr;
#if defined(_WIN32)
  file = _wfopen(std::filesystem::u8path(path).c_str(), L"rb");
#else
  file = std::fopen(path.c_str(), "rb");
#endif
  if (!file) {
    reason = "File was not found";
    out.doc.reset();
    return false;
  }
  // The file is read straight into one buffer of the parser's own allocator, which the
  // parser takes over and parses in place: a large program is held once, not copied.
  // Should the file change size while it is read, it is read again the slow way.
  std::fseek(file, 0, SEEK_END);
  long expected = std::ftell(file);
  std::fseek(file, 0, SEEK_SET);
  std::size_t size = expected > 0 ? static_cast<std::size_t>(expected) : 0;
  char* owned = static_cast<char*>(pugi::get_memory_allocation_function()(size + 1));
  if (!owned) {
    std::fclose(file);
    throw std::bad_alloc();
  }
  std::size_t got = size ? std::fread(owned, 1, size, file) : 0;
  bool complete = got == size && std::fgetc(file) == EOF;
  bool readError = std::ferror(file) != 0;
  if (!complete && !readError) {
    pugi::get_memory_deallocation_function()(owned);
    std::fseek(file, 0, SEEK_SET);
    std::vector<char> bytes;
    char chunk[1 << 16];
    std::size_t n;
    try {
      while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    } catch (...) {
      std::fclose(file);
      throw;
    }
    readError = std::ferror(file) != 0;
    size = bytes.size();
    owned = static_cast<char*>(pugi::get_memory_allocation_function()(size + 1));
    if (!owned) {
      std::fclose(file);
      throw std::bad_alloc();
    }
    if (size) std::memcpy(owned, bytes.data(), size);
  }
  std::fclose(file);
  if (readError) {
    pugi::get_memory_deallocation_function()(owned);
    reason = "Error reading from file/stream";
    out.doc.reset();
    return false;
  }
  return LoadOwnedBuffer(std::move(doc), owned, size, out, reason);
}

void NormalizeLineBreaks(pugi::xml_node root) {
  // Document order without recursion: the depth of the tree comes from the input.
  long depth = 0;
  for (pugi::xml_node node = root; node; node = NextInDocumentOrder(node, root, depth)) {
    switch (node.type()) {
      case pugi::node_pcdata:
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

std::string SerializeNode(const pugi::xml_node& node) {
  std::string text;
  StringWriter writer(text);
  node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return text;
}

std::string SerializeDocument(const pugi::xml_document& doc, pugi::xml_encoding encoding, bool bom) {
  std::size_t begin = 0, end = 0;
  return SerializeDocument(doc, encoding, bom, pugi::xml_node(), begin, end);
}

std::string SerializeDocument(const pugi::xml_document& doc, pugi::xml_encoding encoding, bool bom,
                              const pugi::xml_node& part, std::size_t& partBegin, std::size_t& partEnd) {
  partBegin = partEnd = std::string::npos;
  std::string bytes;
  StringWriter writer(bytes);
  if (bom) {
    std::size_t size = 0;
    const char* mark = ByteOrderMark(encoding, size);
    bytes.append(mark, size);
  }
  std::size_t lineFeedSize = 0;
  const char* lineFeed = LineFeed(encoding, lineFeedSize);
  // Whitespace outside the root element is not kept by the parser, so each
  // top-level node goes on a line of its own.
  for (pugi::xml_node child = doc.first_child(); child; child = child.next_sibling()) {
    if (child == part) partBegin = bytes.size();
    child.print(writer, "", pugi::format_raw, encoding);
    if (child == part) partEnd = bytes.size();
    bytes.append(lineFeed, lineFeedSize);
  }
  return bytes;
}

HRESULT WriteFileAtomically(const std::string& path, const std::string& bytes) {
  namespace fs = std::filesystem;
#if !defined(_WIN32)
  // The new file is renamed over the old one, which the directory's permissions allow
  // whatever the old one is. So a file nobody may write is not replaced, and neither is
  // anything that is no regular file (a directory, a device such as /dev/null, a pipe).
  struct stat existing;
  if (::stat(path.c_str(), &existing) == 0 &&
      (!S_ISREG(existing.st_mode) || (existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0))
    return ResultFromErrno(EACCES);
#endif
  fs::path target = fs::u8path(path);
  fs::path directory = target.parent_path();
  // Once the temporary exists nothing may allocate (and so throw) until it is renamed
  // or removed, so its path is kept whole from here on.
  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temporary = directory / fs::u8path("." + target.filename().u8string() + "." + RandomSuffix() + ".tmp");
    fd = OpenExclusive(temporary.u8string());
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return ResultFromErrno(errno);

  bool written = WriteAll(fd, bytes);
  int error = written ? 0 : errno;
#if defined(_WIN32)
  if (_commit(fd) != 0 && written) { written = false; error = errno; }
  if (_close(fd) != 0 && written) { written = false; error = errno; }
#else
  if (::fsync(fd) != 0 && written) { written = false; error = errno; }
  if (::close(fd) != 0 && written) { written = false; error = errno; }
#endif
  std::error_code ec;
  if (!written) {
    fs::remove(temporary, ec);
    return ResultFromErrno(error);
  }
  fs::rename(temporary, target, ec);
  if (ec) {
    const HRESULT failure = ResultFromErrorCode(ec);  // before the removal reuses ec
    fs::remove(temporary, ec);
    return failure;
  }
  return S_OK;
}

}  // namespace qel
