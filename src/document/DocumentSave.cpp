#include "document/DocumentSave.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "document/NetRun.h"
#include "document/PlatformFile.h"
#include "document/XmlAccess.h"

namespace qel {

namespace {

using platform::ResultFromErrno;

// One block of the file, and the largest piece one write(2) gets: one very large
// write costs many times what the same bytes cost in pieces.
constexpr std::size_t kBufferBytes = 256 * 1024;
constexpr std::size_t kLargestWrite = 1024 * 1024;
// How much of a durable file is written before the disk writing of it is started.
constexpr uint64_t kWritebackBytes = 4 * 1024 * 1024;

// A short name, whatever the target's length: a target name near the file system's
// limit still leaves room for it.
std::string TemporaryName() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  std::string name = ".qelc-";
  for (int i = 0; i < 8; ++i) name += alphabet[device() % (sizeof alphabet - 1)];
  return name + ".tmp";
}

std::string DirectoryOf(const std::string& path) {
  std::filesystem::path directory = std::filesystem::u8path(path).parent_path();
  return directory.empty() ? std::string(".") : directory.u8string();
}

std::string InDirectory(const std::string& directory, const std::string& name) {
  return (std::filesystem::u8path(directory) / std::filesystem::u8path(name)).u8string();
}

bool WriteFully(int fd, const char* data, std::size_t size, int& error) {
  while (size > 0) {
    long n = platform::WriteOnce(fd, data, std::min(size, kLargestWrite));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// ---- AtomicFile ----

AtomicFile::AtomicFile() = default;

AtomicFile::~AtomicFile() { Abandon(); }

void AtomicFile::Fail(int error) {
  if (m_Failure == S_OK) m_Failure = ResultFromErrno(error);
}

HRESULT AtomicFile::Failure() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (m_Failure == S_OK && m_WriterError != 0) return ResultFromErrno(m_WriterError);
  return m_Failure;
}

// With m_Mutex held.
void AtomicFile::TakeWriterFailure() {
  if (m_WriterError != 0) Fail(m_WriterError);
}

HRESULT AtomicFile::FailAndAbandon(int error) {
  Fail(error);
  HRESULT failure = m_Failure;
  Abandon();
  return failure;
}

void AtomicFile::Abandon() {
  StopWriter();
  if (m_Fd >= 0) {
    platform::CloseFile(m_Fd);
    m_Fd = -1;
  }
  if (!m_Temporary.empty()) {
    // Also on the way out of an allocation failure: the removal itself allocates nothing.
    platform::RemoveFile(m_Temporary);
    m_Temporary.clear();
  }
  // Blocks the writer had not taken are dropped; the memory is kept for the next file.
  m_Filled = m_Done = 0;
  for (Block& block : m_Blocks) {
    block.size = 0;
    block.marks = 0;
    block.watcher = nullptr;
  }
  m_Watcher = nullptr;
}

HRESULT AtomicFile::Open(const std::string& path, bool durable) {
  Abandon();
  m_Failure = S_OK;
  m_Offset = 0;
  m_Written = m_WritebackFrom = 0;
  m_WriterStarted = m_WriteHere = false;
  m_Durable = durable;
  m_Kept = platform::KeptAttributes{};
  // The operating system would take the name only up to the NUL and write another file.
  if (path.empty() || path.find('\0') != std::string::npos) return m_Failure = E_INVALIDARG;
  m_Target = path;
  m_Directory = DirectoryOf(path);
  HRESULT replaceable = platform::CheckReplaceable(path, m_Kept);
  if (replaceable != S_OK) return m_Failure = replaceable;

  // A file without a name leaves nothing behind if the process dies before the end.
  m_Fd = platform::CreateUnnamed(m_Directory);
  if (m_Fd >= 0) return S_OK;
  int error = 0;
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = InDirectory(m_Directory, TemporaryName());
    m_Fd = platform::CreateExclusive(candidate, m_Kept.haveMode);
    if (m_Fd >= 0) {
      m_Temporary.swap(candidate);  // nothing may allocate once the file exists
      return S_OK;
    }
    error = errno;
    if (error != EEXIST) break;
  }
  return m_Failure = ResultFromErrno(error);
}

// The rest of the blocks, and the thread. Either may be missing (no memory, no thread
// to be had): the file is then written on the caller's thread, as it fills.
bool AtomicFile::StartWriter() {
  for (int i = 1; i < kBlocks; ++i) {
    if (!m_Memory[i]) m_Memory[i].reset(new (std::nothrow) char[kBufferBytes]);
    if (!m_Memory[i]) return false;
    m_Blocks[i].data = m_Memory[i].get();
  }
  m_Stop = false;  // no writer runs yet: nothing else reads these
  m_WriterError = 0;
  try {
    // Through a lambda: a thread of a named member would export its type from a
    // shared build.
    m_Writer = std::thread([this] { WriterLoop(); });
  } catch (...) {
    return false;
  }
  m_WriterStarted = true;
  return true;
}

void AtomicFile::StopWriter() {
  if (!m_Writer.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stop = true;
  }
  m_Work.notify_one();
  m_Writer.join();
}

void AtomicFile::WriterLoop() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  for (;;) {
    m_Work.wait(lock, [&] { return m_Stop || m_Done < m_Filled; });
    if (m_Stop) return;
    Block& block = m_Blocks[m_Done % kBlocks];
    const bool failed = m_WriterError != 0;
    lock.unlock();
    const int error = Process(block, failed);
    lock.lock();
    if (error != 0 && m_WriterError == 0) m_WriterError = error;
    ++m_Done;
    m_Room.notify_one();
  }
}

// After a failed write the watcher still sees every byte: what it computes stands for
// the document, whether or not the file could take it.
int AtomicFile::Process(Block& block, bool failed) {
  if (ByteWatcher* watcher = block.watcher) {
    std::size_t from = 0;
    for (int i = 0; i < block.marks; ++i) {
      if (block.markAt[i] > from) watcher->Bytes(block.data + from, block.markAt[i] - from);
      watcher->Marked(block.markTag[i]);
      from = block.markAt[i];
    }
    if (block.size > from) watcher->Bytes(block.data + from, block.size - from);
  }
  if (failed || block.size == 0) return 0;
  int error = 0;
  if (!WriteFully(m_Fd, block.data, block.size, error)) return error;
  m_Written += block.size;
  if (m_Durable && m_Written - m_WritebackFrom >= kWritebackBytes) {
    // Only a hint: whatever goes wrong on the way to the disk, the sync reports.
    platform::StartWriteback(m_Fd, m_WritebackFrom, m_Written - m_WritebackFrom);
    m_WritebackFrom = m_Written;
  }
  return 0;
}

void AtomicFile::HandOff() {
  Block& block = Current();
  block.watcher = m_Watcher;
  // A thread pays for itself only once the file outgrows a block.
  if (!m_Writer.joinable() && !m_WriteHere && block.size == kBufferBytes) m_WriteHere = !StartWriter();
  if (!m_Writer.joinable()) {
    if (int error = Process(block, m_Failure != S_OK)) Fail(error);
    block.size = 0;
    block.marks = 0;
    return;
  }
  std::unique_lock<std::mutex> lock(m_Mutex);
  ++m_Filled;
  m_Work.notify_one();
  m_Room.wait(lock, [&] { return m_Filled - m_Done < kBlocks; });
  TakeWriterFailure();
  Block& next = Current();
  next.size = 0;
  next.marks = 0;
}

void AtomicFile::Drain() {
  if (Current().size > 0 || Current().marks > 0) HandOff();
  if (!m_Writer.joinable()) return;
  std::unique_lock<std::mutex> lock(m_Mutex);
  m_Room.wait(lock, [&] { return m_Done == m_Filled; });
  TakeWriterFailure();
}

void AtomicFile::Write(const char* data, std::size_t size) {
  if (m_Fd < 0) {
    if (m_Failure == S_OK) m_Failure = E_FAIL;
    return;
  }
  if (m_Failure != S_OK && !m_Watcher) return;
  if (!m_Memory[0]) {
    m_Memory[0].reset(new char[kBufferBytes]);
    m_Blocks[0].data = m_Memory[0].get();
  }
  m_Offset += size;
  while (size > 0) {
    Block& block = Current();
    const std::size_t piece = std::min(size, kBufferBytes - block.size);
    std::memcpy(block.data + block.size, data, piece);
    block.size += piece;
    data += piece;
    size -= piece;
    if (block.size == kBufferBytes) HandOff();
  }
}

void AtomicFile::Mark(int tag) {
  if (!m_Watcher || m_Fd < 0) return;
  if (Current().marks == kMarksPerBlock) HandOff();
  Block& block = Current();
  block.markAt[block.marks] = block.size;
  block.markTag[block.marks] = tag;
  ++block.marks;
}

void AtomicFile::Watch(ByteWatcher* watcher) {
  Drain();
  m_Watcher = watcher;
}

void AtomicFile::Patch(uint64_t offset, const char* data, std::size_t size) {
  if (m_Failure != S_OK || m_Fd < 0) return;
  if (offset + size > m_Offset) {
    m_Failure = E_INVALIDARG;
    return;
  }
  // Bytes still in the block being filled are patched there; the rest in the file,
  // once every block before is in it. A watcher sees the bytes as they were written,
  // so while there is one they all go to the file first.
  Block& block = Current();
  const uint64_t blockStart = m_Offset - block.size;
  if (offset >= blockStart && !m_Watcher) {
    std::memcpy(block.data + (offset - blockStart), data, size);
    return;
  }
  Drain();
  if (m_Failure != S_OK) return;
  if (int error = platform::WriteAt(m_Fd, data, size, offset)) Fail(error);
}

void AtomicFile::Rewind() {
  if (m_Failure != S_OK || m_Fd < 0) return;
  Current().size = 0;
  Current().marks = 0;
  Drain();  // the blocks in flight, before the file is cut
  if (m_Failure != S_OK) return;
  m_Offset = 0;
  m_Written = m_WritebackFrom = 0;
  if (int error = platform::Truncate(m_Fd)) Fail(error);
}

int AtomicFile::NameUnnamed() {
  // A short name beside the target, then the rename over it.
  int error = EEXIST;
  for (int attempt = 0; attempt < 16 && error == EEXIST; ++attempt) {
    std::string candidate = InDirectory(m_Directory, TemporaryName());
    error = platform::NameUnnamed(m_Fd, candidate);
    if (error == 0) m_Temporary.swap(candidate);  // nothing may allocate once the file exists
  }
  return error;
}

HRESULT AtomicFile::Commit() {
  Drain();
  StopWriter();
  if (m_Failure != S_OK || m_Fd < 0) {
    HRESULT failure = m_Failure != S_OK ? m_Failure : E_FAIL;
    Abandon();
    return failure;
  }
  if (int error = platform::RestoreAttributes(m_Fd, m_Kept)) return FailAndAbandon(error);
  if (m_Durable) {
    if (int error = platform::SyncFile(m_Fd)) return FailAndAbandon(error);
  }
  if (m_Temporary.empty()) {
    if (int error = NameUnnamed()) return FailAndAbandon(error);
  }
  int closed = platform::CloseFile(m_Fd);
  m_Fd = -1;
  if (closed != 0) return FailAndAbandon(closed);
  HRESULT replaced = platform::ReplaceFile(m_Temporary, m_Target);
  if (replaced != S_OK) {
    Abandon();
    return replaced;
  }
  m_Temporary.clear();
  // The new name is only durable once the directory is.
  return m_Durable ? platform::SyncDirectory(m_Directory) : S_OK;
}

HRESULT WriteFileAtomically(const std::string& path, const std::string& bytes) {
  AtomicFile file;
  HRESULT opened = file.Open(path);
  if (opened != S_OK) return opened;
  file.Write(bytes.data(), bytes.size());
  return file.Commit();
}

// ---- Printing ----

namespace {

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

// Takes the UTF-8 printing of nodes and writes it in ISO-8859-1, or (`asRead`) as the
// UTF-8 a reader of that file finds. The printer escapes '<' and '&' in text and
// attribute values and ends every construct it opens, so a small state machine over
// the bytes knows where each character stands.
class Latin1Writer final : public pugi::xml_writer {
 public:
  Latin1Writer(pugi::xml_writer& out, bool asRead) : m_Out(out), m_AsRead(asRead) {}

  void write(const void* data, std::size_t size) override {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) Take(p[i]);
    if (!m_Staged.empty()) {
      m_Out.write(m_Staged.data(), m_Staged.size());
      m_Staged.clear();
    }
  }

  bool Ok() const { return m_Error.empty(); }
  const std::string& Error() const { return m_Error; }

 private:
  enum class State { Text, Open, Tag, Quoted, Comment, CData, Pi, Doctype };

  void Put(char c) { m_Staged += c; }
  void Put(const char* text) { m_Staged += text; }

  void Take(unsigned char b) {
    if (m_Need > 0) {
      if ((b & 0xC0) == 0x80) {
        m_Sequence[m_Length++] = static_cast<char>(b);
        m_CodePoint = m_CodePoint << 6 | (b & 0x3F);
        if (--m_Need == 0) Character(m_CodePoint);
        return;
      }
      m_Need = 0;
      Character(0xFFFD, true);  // a broken sequence
    }
    if (b < 0x80) return Ascii(static_cast<char>(b));
    m_Length = 0;
    m_Sequence[m_Length++] = static_cast<char>(b);
    if (b >= 0xC2 && b <= 0xDF) m_Need = 1, m_CodePoint = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) m_Need = 2, m_CodePoint = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) m_Need = 3, m_CodePoint = b & 0x07;
    else Character(0xFFFD, true);
  }

  // A character above U+007F.
  void Character(uint32_t cp, bool broken = false) {
    if (m_State == State::Open) Decide();
    const bool fits = !broken && cp <= 0xFF;
    auto literal = [&] {
      if (broken) Put('?');
      else if (m_AsRead) m_Staged.append(m_Sequence, m_Length);
      else Put(static_cast<char>(cp));
    };
    switch (m_State) {
      case State::Text:
      case State::Quoted:
        if (fits || broken || m_AsRead) return literal();
        return Reference(cp);
      case State::CData:
        FlushBrackets();
        if (fits || broken) {
          OpenSection();
          return literal();
        }
        CloseSection();
        m_SectionHeld = true;
        return m_AsRead ? literal() : Reference(cp);
      default:
        if (fits || broken) return literal();
        return Refuse(cp);
    }
  }

  void Reference(uint32_t cp) {
    char text[16];
    std::snprintf(text, sizeof text, "&#%u;", static_cast<unsigned>(cp));
    Put(text);
  }

  void Refuse(uint32_t cp) {
    Put('?');
    if (!m_Error.empty()) return;
    const char* where = m_State == State::Comment ? "a comment"
                        : m_State == State::Pi    ? "a processing instruction"
                        : m_State == State::Doctype ? "the document type declaration"
                                                    : "an element or attribute name";
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(cp));
    m_Error = std::string("the character ") + code + " in " + where +
              " cannot be written in ISO-8859-1, and no character reference may stand there";
  }

  // The CDATA section is opened only before its first character that fits, so a run
  // of references between two sections leaves no empty section behind.
  void OpenSection() {
    if (!m_SectionOpen) Put("<![CDATA[");
    m_SectionOpen = true;
    m_SectionHeld = true;
  }
  void CloseSection() {
    if (m_SectionOpen) Put("]]>");
    m_SectionOpen = false;
  }
  void FlushBrackets() {
    for (; m_Brackets > 0; --m_Brackets) {
      OpenSection();
      Put(']');
    }
  }

  // After "<" and the characters that follow it: which construct has begun.
  void Decide() {
    static const char kComment[] = "<!--";
    static const char kCData[] = "<![CDATA[";
    if (m_Markup == kComment) {
      Put(kComment);
      m_State = State::Comment;
      m_Tail = 0;
    } else if (m_Markup == kCData) {
      m_State = State::CData;
      m_SectionOpen = m_SectionHeld = false;
      m_Brackets = 0;
    } else if (m_Markup.size() >= 2 && m_Markup[1] == '?') {
      Put(m_Markup.c_str());
      m_State = State::Pi;
      m_Tail = 0;
    } else if (m_Markup.size() >= 2 && m_Markup[1] == '!') {
      Put(m_Markup.c_str());
      m_State = State::Doctype;
      m_Depth = 0;
    } else {
      Put(m_Markup.c_str());
      m_State = State::Tag;
    }
    m_Markup.clear();
  }

  bool StillOpen() const {
    static const std::string kComment = "<!--", kCData = "<![CDATA[";
    if (m_Markup.size() == 2 && m_Markup[1] == '?') return false;
    if (m_Markup == kComment || m_Markup == kCData) return false;
    return kComment.compare(0, m_Markup.size(), m_Markup) == 0 || kCData.compare(0, m_Markup.size(), m_Markup) == 0;
  }

  // The scanner's state machine, one case a state: kept in one piece so that every
  // move out of a state stands beside the others, as a table would show them.
  void Ascii(char c) {
    switch (m_State) {
      case State::Text:
        if (c == '<') {
          m_Markup = "<";
          m_State = State::Open;
          return;
        }
        return Put(c);
      case State::Open:
        m_Markup += c;
        if (StillOpen()) return;
        // A name character after "<" begins a tag and is part of it.
        if (m_Markup.size() == 2 && m_Markup[1] != '!' && m_Markup[1] != '?') {
          m_Markup.pop_back();
          Decide();
          return Ascii(c);
        }
        return Decide();
      case State::Tag:
        Put(c);
        if (c == '"') m_State = State::Quoted;
        else if (c == '>') m_State = State::Text;
        return;
      case State::Quoted:
        Put(c);
        if (c == '"') m_State = State::Tag;
        return;
      case State::Comment:
        Put(c);
        if (c == '>' && m_Tail == 2) m_State = State::Text;
        m_Tail = c == '-' ? std::min(m_Tail + 1, 2) : 0;
        return;
      case State::Pi:
        Put(c);
        if (c == '>' && m_Tail == 1) m_State = State::Text;
        m_Tail = c == '?' ? 1 : 0;
        return;
      case State::Doctype:
        Put(c);
        if (c == '[') ++m_Depth;
        else if (c == ']') --m_Depth;
        else if (c == '>' && m_Depth <= 0) m_State = State::Text;
        return;
      case State::CData:
        if (c == ']') {
          ++m_Brackets;
          return;
        }
        if (c == '>' && m_Brackets >= 2) {
          m_Brackets -= 2;
          FlushBrackets();
          if (m_SectionOpen) Put("]]>");
          else if (!m_SectionHeld) Put("<![CDATA[]]>");  // an empty section stays one
          m_SectionOpen = false;
          m_State = State::Text;
          return;
        }
        FlushBrackets();
        OpenSection();
        return Put(c);
    }
  }

  pugi::xml_writer& m_Out;
  const bool m_AsRead;
  std::string m_Staged;
  std::string m_Error;
  State m_State = State::Text;
  std::string m_Markup;
  int m_Tail = 0, m_Depth = 0, m_Brackets = 0;
  bool m_SectionOpen = false, m_SectionHeld = false;
  char m_Sequence[4] = {};
  int m_Length = 0, m_Need = 0;
  uint32_t m_CodePoint = 0;
};

// Writes a carriage return that stands in text as the reference "&#13;". The printer
// writes text as it is, and a reader turns every line break it reads into a line
// feed; a carriage return in text can only have come from a reference (the load
// normalised the literal ones), and only a reference keeps it. Attribute values the
// printer escapes itself; CDATA sections, comments and processing instructions can
// hold no reference and are normalised before a save. The printing comes in the
// document's encoding, so the state is followed code unit by code unit: markup is
// ASCII in every encoding.
class TextCarriageReturns final : public pugi::xml_writer {
 public:
  TextCarriageReturns(pugi::xml_writer& out, pugi::xml_encoding encoding) : m_Out(out) {
    switch (encoding) {
      case pugi::encoding_utf16_le: m_Unit = 2; m_Little = true; break;
      case pugi::encoding_utf16_be: m_Unit = 2; break;
      case pugi::encoding_utf32_le: m_Unit = 4; m_Little = true; break;
      case pugi::encoding_utf32_be: m_Unit = 4; break;
      default: break;
    }
    for (const char c : std::string_view("&#13;")) m_Reference += Encoded(static_cast<unsigned char>(c));
  }

  void write(const void* data, std::size_t size) override {
    const char* p = static_cast<const char*>(data);
    std::size_t i = 0;
    // A unit split between two writes is completed first.
    while (!m_Partial.empty() && i < size) {
      m_Partial += p[i++];
      if (m_Partial.size() < m_Unit) continue;
      const std::string unit = std::move(m_Partial);
      m_Partial.clear();
      Take(unit.data(), Value(unit.data()));
    }
    std::size_t run = i;  // start of the bytes passed on as they are
    for (; i + m_Unit <= size; i += m_Unit) {
      const uint32_t c = Value(p + i);
      if (c == '\r' && m_State == State::Text) {
        if (i > run) m_Out.write(p + run, i - run);
        m_Out.write(m_Reference.data(), m_Reference.size());
        run = i + m_Unit;
        continue;
      }
      if (c < 0x80) Step(static_cast<char>(c));
    }
    if (i > run) m_Out.write(p + run, i - run);
    m_Partial.assign(p + i, size - i);
  }

 private:
  enum class State { Text, Open, Bang, Tag, Quoted, Comment, CData, Pi, Doctype };

  uint32_t Value(const char* q) const {
    const unsigned char* u = reinterpret_cast<const unsigned char*>(q);
    if (m_Unit == 1) return u[0];
    uint32_t v = 0;
    for (std::size_t k = 0; k < m_Unit; ++k) v |= uint32_t(u[k]) << (8 * (m_Little ? k : m_Unit - 1 - k));
    return v;
  }

  std::string Encoded(unsigned char c) const {
    std::string unit(m_Unit, '\0');
    unit[m_Little || m_Unit == 1 ? 0 : m_Unit - 1] = static_cast<char>(c);
    return unit;
  }

  void Take(const char* unit, uint32_t c) {
    if (c == '\r' && m_State == State::Text) {
      m_Out.write(m_Reference.data(), m_Reference.size());
      return;
    }
    if (c < 0x80) Step(static_cast<char>(c));
    m_Out.write(unit, m_Unit);
  }

  // One ASCII character of the printing: where it leaves the reading.
  void Step(char c) {
    switch (m_State) {
      case State::Text:
        if (c == '<') m_State = State::Open;
        return;
      case State::Open:
        m_State = c == '!' ? State::Bang : c == '?' ? State::Pi : State::Tag;
        m_Tail = 0;
        if (m_State == State::Tag && c == '>') m_State = State::Text;
        return;
      case State::Bang:
        m_State = c == '-' ? State::Comment : c == '[' ? State::CData : State::Doctype;
        m_Tail = m_Depth = 0;
        m_Opening = m_State == State::Comment;  // the second '-' of "<!--" is to come
        return;
      case State::Tag:
        if (c == '"') m_State = State::Quoted;
        else if (c == '>') m_State = State::Text;
        return;
      case State::Quoted:
        if (c == '"') m_State = State::Tag;
        return;
      case State::Comment:
        if (m_Opening) {
          m_Opening = false;
          return;
        }
        if (c == '>' && m_Tail >= 2) m_State = State::Text;
        m_Tail = c == '-' ? m_Tail + 1 : 0;
        return;
      case State::CData:
        if (c == '>' && m_Tail >= 2) m_State = State::Text;
        m_Tail = c == ']' ? m_Tail + 1 : 0;
        return;
      case State::Pi:
        if (c == '>' && m_Tail == 1) m_State = State::Text;
        m_Tail = c == '?' ? 1 : 0;
        return;
      case State::Doctype:
        if (c == '[') ++m_Depth;
        else if (c == ']') --m_Depth;
        else if (c == '>' && m_Depth <= 0) m_State = State::Text;
        return;
    }
  }

  pugi::xml_writer& m_Out;
  std::size_t m_Unit = 1;
  bool m_Little = false;
  std::string m_Reference;  // "&#13;" in the encoding
  std::string m_Partial;    // the start of a unit the last write cut
  State m_State = State::Text;
  int m_Tail = 0, m_Depth = 0;
  bool m_Opening = false;
};

struct StringOutput final : DocumentOutput {
  std::string& out;
  explicit StringOutput(std::string& target) : out(target) {}
  void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// Prints nodes as the library prints them, with each run of nets (NetRun.h) written
// as the nodes it stands for: an element that holds a run, itself or further down, is
// printed tag by tag around its children, every other node by the library at once.
// The library prints no node differently for what surrounds it, so the pieces join
// into the printing of the whole. Runs stand only in documents printed as UTF-8.
class RunPrinting {
 public:
  explicit RunPrinting(const std::vector<pugi::xml_node>* runs) {
    if (!runs) return;
    for (const pugi::xml_node& run : *runs) {
      m_Runs.insert(run.internal_object());
      for (pugi::xml_node up = run.parent(); up && up.type() == pugi::node_element; up = up.parent())
        if (!m_Holders.insert(up.internal_object()).second) break;  // and so are all above it
    }
  }

  // Only an element holds a run, only a processing instruction is one: the type is
  // asked first, as most nodes are text.
  bool Holds(const pugi::xml_node& node) const {
    return !m_Holders.empty() && node.type() == pugi::node_element && m_Holders.count(node.internal_object()) != 0;
  }

  void Print(const pugi::xml_node& node, pugi::xml_writer& out, pugi::xml_encoding encoding) {
    if (node.type() == pugi::node_pi && m_Runs.count(node.internal_object())) return xml::PrintNetRun(node, out);
    if (!Holds(node)) return node.print(out, "", pugi::format_raw, encoding);
    PrintStartTag(node, out, encoding);
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) Print(child, out, encoding);
    const std::string end = std::string("</") + node.name() + ">";
    out.write(end.data(), end.size());
  }

 private:
  // The library's own start tag: a childless copy of the element, with its name and
  // attributes, printed as "<name a=\"v\"/>", and its "/>" made ">".
  void PrintStartTag(const pugi::xml_node& element, pugi::xml_writer& out, pugi::xml_encoding encoding) {
    m_Scratch.reset();
    pugi::xml_node copy = m_Scratch.append_child(element.name());
    if (!copy) throw std::bad_alloc();
    for (pugi::xml_attribute attribute = element.first_attribute(); attribute; attribute = attribute.next_attribute())
      if (!copy.append_attribute(attribute.name()).set_value(attribute.value())) throw std::bad_alloc();
    m_Tag.clear();
    StringOutput tag(m_Tag);
    copy.print(tag, "", pugi::format_raw, encoding);
    m_Tag.resize(m_Tag.size() - 2);
    m_Tag += '>';
    out.write(m_Tag.data(), m_Tag.size());
  }

  std::unordered_set<const void*> m_Runs, m_Holders;
  pugi::xml_document m_Scratch;
  std::string m_Tag;
};

}  // namespace

bool WriteDocument(const pugi::xml_document& doc, pugi::xml_encoding encoding, bool bom, DocumentOutput& out,
                   const pugi::xml_node& part, std::string& error, bool textCarriageReturns,
                   const std::vector<pugi::xml_node>* netRuns) {
  if (bom) {
    std::size_t size = 0;
    const char* mark = ByteOrderMark(encoding, size);
    if (size) out.write(mark, size);
  }
  std::size_t lineFeedSize = 0;
  const char* lineFeed = LineFeed(encoding, lineFeedSize);
  const bool latin1 = encoding == pugi::encoding_latin1;
  Latin1Writer latin(out, false);
  RunPrinting runs(netRuns);
  // Whitespace outside the root element is not kept by the parser, so each
  // top-level node goes on a line of its own.
  for (pugi::xml_node child = doc.first_child(); child; child = child.next_sibling()) {
    if (xml::IsDetachedHolder(child)) continue;  // what the passes took out
    if (child == part) out.EnterPart();
    pugi::xml_writer& printed = latin1 ? static_cast<pugi::xml_writer&>(latin) : out;
    const pugi::xml_encoding printedIn = latin1 ? pugi::encoding_utf8 : encoding;
    if (textCarriageReturns && child.type() == pugi::node_element) {
      TextCarriageReturns escaped(printed, printedIn);
      runs.Print(child, escaped, printedIn);
    } else {
      runs.Print(child, printed, printedIn);
    }
    if (child == part) out.LeavePart();
    out.write(lineFeed, lineFeedSize);
  }
  if (!latin.Ok()) {
    error = latin.Error();
    return false;
  }
  return true;
}

void PrintAsRead(const pugi::xml_node& node, pugi::xml_encoding encoding, pugi::xml_writer& out) {
  if (encoding != pugi::encoding_latin1) {
    TextCarriageReturns escaped(out, pugi::encoding_utf8);
    node.print(escaped, "", pugi::format_raw, pugi::encoding_utf8);
    return;
  }
  Latin1Writer latin(out, true);
  TextCarriageReturns escaped(latin, pugi::encoding_utf8);
  node.print(escaped, "", pugi::format_raw, pugi::encoding_utf8);
}

std::string SerializeNode(const pugi::xml_node& node) {
  std::string text;
  StringOutput writer(text);
  TextCarriageReturns escaped(writer, pugi::encoding_utf8);
  const std::vector<pugi::xml_node> found = xml::FindNetRuns(node);
  RunPrinting runs(&found);
  runs.Print(node, escaped, pugi::encoding_utf8);
  return text;
}

std::string SerializeDocument(const pugi::xml_document& doc, pugi::xml_encoding encoding, bool bom,
                              const std::vector<pugi::xml_node>* netRuns) {
  std::string bytes;
  StringOutput writer(bytes);
  std::string error;
  if (!WriteDocument(doc, encoding, bom, writer, pugi::xml_node(), error, true, netRuns)) bytes.clear();
  return bytes;
}

}  // namespace qel
