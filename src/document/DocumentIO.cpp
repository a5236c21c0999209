#include "document/DocumentIO.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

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

static bool FinishLoad(const pugi::xml_parse_result& result, LoadedDocument& out, std::string& reason) {
  if (!result) {
    reason = result.description();
    out.doc.reset();
    return false;
  }
  if (!out.doc->document_element()) {
    reason = "No document element found";
    out.doc.reset();
    return false;
  }
  // The parser accepts a second root element and a CDATA section beside the root; such
  // a file is no XML document, and neither would be the program compiled from it.
  int elements = 0;
  for (pugi::xml_node child = out.doc->first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) ++elements;
    if (elements > 1 || child.type() == pugi::node_cdata || child.type() == pugi::node_pcdata) {
      reason = elements > 1 ? "More than one root element" : "Text outside the root element";
      out.doc.reset();
      return false;
    }
  }
  out.encoding = result.encoding;
  return true;
}

bool LoadDocumentBuffer(const void* data, std::size_t size, LoadedDocument& out, std::string& reason) {
  out.doc = std::make_unique<pugi::xml_document>();
  out.hadBom = StartsWithBom(static_cast<const unsigned char*>(data), size);
  pugi::xml_parse_result result = out.doc->load_buffer(data, size, DocumentParseOptions());
  return FinishLoad(result, out, reason);
}

bool LoadDocumentFile(const std::string& path, LoadedDocument& out, std::string& reason) {
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::u8path(path), ec)) {
    reason = "Error reading from file/stream";
    out.doc.reset();
    return false;
  }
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
  std::string bytes;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  bool readError = std::ferror(file) != 0;
  std::fclose(file);
  if (readError) {
    reason = "Error reading from file/stream";
    out.doc.reset();
    return false;
  }
  return LoadDocumentBuffer(bytes.data(), bytes.size(), out, reason);
}

void NormalizeLineBreaks(pugi::xml_node root) {
  // Document order without recursion: the depth of the tree comes from the input.
  for (pugi::xml_node node = root; node;) {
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
    if (pugi::xml_node child = node.first_child()) {
      node = child;
      continue;
    }
    while (node && node != root && !node.next_sibling()) node = node.parent();
    node = (node && node != root) ? node.next_sibling() : pugi::xml_node();
  }
}

std::string SerializeNode(const pugi::xml_node& node) {
  std::string text;
  StringWriter writer(text);
  node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return text;
}

std::string SerializeDocument(const pugi::xml_document& doc, pugi::xml_encoding encoding, bool bom) {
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
    child.print(writer, "", pugi::format_raw, encoding);
    bytes.append(lineFeed, lineFeedSize);
  }
  return bytes;
}

HRESULT WriteFileAtomically(const std::string& path, const std::string& bytes) {
  namespace fs = std::filesystem;
  fs::path target = fs::u8path(path);
  fs::path directory = target.parent_path();
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    fs::path candidate = directory / fs::u8path("." + target.filename().u8string() + "." + RandomSuffix() + ".tmp");
    temporary = candidate.u8string();
    fd = OpenExclusive(temporary);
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
    fs::remove(fs::u8path(temporary), ec);
    return ResultFromErrno(error);
  }
  fs::rename(fs::u8path(temporary), target, ec);
  if (ec) {
    fs::remove(fs::u8path(temporary), ec);
    return ResultFromErrno(ec.value());
  }
  return S_OK;
}

}  // namespace qel
