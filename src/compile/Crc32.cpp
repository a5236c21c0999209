#include "compile/Crc32.h"

#include <cstring>

#if defined(QEL_HAVE_LIBDEFLATE)
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

#include "document/DocumentSave.h"

namespace qel {

// A library's routine: the same polynomial, register and final complement as the
// stamp needs. libdeflate's folds sixteen bytes at a time with the processor's
// carry-less multiply where it has one, about three times as fast as zlib's table
// walk, which serves where libdeflate is missing (the Windows builds).
uint32_t Crc32(const void* data, std::size_t size, uint32_t crc) {
#if defined(QEL_HAVE_LIBDEFLATE)
  return libdeflate_crc32(crc, data, size);
#else
  const Bytef* p = static_cast<const Bytef*>(data);
  uLong c = crc;
  while (size > 0) {
    uInt piece = static_cast<uInt>(size > (1u << 30) ? (1u << 30) : size);
    c = crc32(c, p, piece);
    p += piece;
    size -= piece;
  }
  return static_cast<uint32_t>(c);
#endif
}

std::string_view CrcText(std::string_view text) {
  std::size_t lineFeed = text.find('\n');
  if (lineFeed != std::string_view::npos) text.remove_prefix(lineFeed + 1);
  std::size_t lastOpen = text.rfind('<');
  if (lastOpen != std::string_view::npos) text = text.substr(0, lastOpen);
  return text;
}

namespace {

// The last "<" of a piece, or npos. Long texts without markup (station texts run to
// kilobytes) make this a scan of the whole piece, so the C library's vector search is
// used where it has one.
std::size_t LastOpen(const char* data, std::size_t size) {
#if defined(__GLIBC__)
  const void* found = memrchr(data, '<', size);
  return found ? static_cast<std::size_t>(static_cast<const char*>(found) - data) : std::string_view::npos;
#else
  return std::string_view(data, size).rfind('<');
#endif
}

}  // namespace

void CrcUpToLastOpen::Add(const char* data, std::size_t size) {
  if (size == 0) return;
  std::size_t before = LastOpen(data, size);
  if (before == std::string_view::npos) {
    m_Running = Crc32(data, size, m_Running);
    return;
  }
  m_AtLastOpen = Crc32(data, before, m_Running);
  m_Running = Crc32(data + before, size - before, m_AtLastOpen);
  m_SawOpen = true;
}

void CrcTextWriter::write(const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  if (m_LineFeedSeen) return m_AfterLineFeed.Add(p, size);
  const void* lineFeed = std::memchr(p, '\n', size);
  if (!lineFeed) return m_Whole.Add(p, size);
  std::size_t after = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - p) + 1;
  m_LineFeedSeen = true;
  m_AfterLineFeed.Add(p + after, size - after);
}

uint32_t ComputeProgramCrc(const pugi::xml_node& editor, pugi::xml_encoding encoding) {
  CrcTextWriter crc;
  PrintAsRead(editor, encoding, crc);
  return crc.Crc();
}

}  // namespace qel
