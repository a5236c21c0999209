// Saving the program document: the whole document streamed into an output in the
// encoding it was read in, and the file that takes the bytes and replaces its target
// only once they are all written and on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include "document/PlatformFile.h"
#include "qel/platform.h"

namespace qel {

// The result of a save refused because the document holds a character that the
// output encoding cannot carry where no character reference may stand.
inline constexpr HRESULT kUnencodableCharacter = static_cast<HRESULT>(0x80070459u);

// Where the bytes of a saved document go. A failure is remembered: later writes do
// nothing, and the owner asks for the outcome at the end.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const char* data, std::size_t size) = 0;
  // Overwrites bytes written earlier, at `offset` from the start.
  virtual void Patch(uint64_t offset, const char* data, std::size_t size) = 0;
  // Throws away everything written so far and starts again at offset 0.
  virtual void Rewind() = 0;
  // How many bytes have been written (the offset of the next one).
  virtual uint64_t Offset() const = 0;
};

// Counts the bytes and keeps none: a compile that writes no file.
class NullSink final : public ByteSink {
 public:
  void Write(const char*, std::size_t size) override { m_Offset += size; }
  void Patch(uint64_t, const char*, std::size_t) override {}
  void Rewind() override { m_Offset = 0; }
  uint64_t Offset() const override { return m_Offset; }

 private:
  uint64_t m_Offset = 0;
};

// A file written under a temporary name in the target's directory and put in the
// target's place by Commit once it is complete. Until then the target is untouched;
// if the process dies first, the temporary is gone with it where the file system
// allows files without a name (O_TMPFILE), and is otherwise a file ".qelc-XXXXXXXX.tmp"
// beside the target.
//
// The target must be a regular file the process could open for writing itself (or
// not exist). A symbolic link as the target is replaced by the new file, never
// followed. The new file keeps the replaced file's permission bits, and its owner and
// group where the process may set them. `durable` flushes the file to disk before
// the rename and the directory after it.
//
// Bytes are gathered in a buffer of a few hundred KB and written in pieces of at most
// 1 MB, so memory does not grow with the file.
class AtomicFile final : public ByteSink {
 public:
  AtomicFile();
  ~AtomicFile() override;  // an uncommitted file is removed
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Checks the target and creates the temporary. S_OK or the failure's result code.
  HRESULT Open(const std::string& path, bool durable = true);
  void Write(const char* data, std::size_t size) override;
  void Patch(uint64_t offset, const char* data, std::size_t size) override;
  void Rewind() override;
  uint64_t Offset() const override { return m_Offset; }
  // S_OK while every operation so far succeeded, otherwise the first failure's code.
  HRESULT Failure() const { return m_Failure; }
  // Writes what is left, syncs, and renames the temporary over the target.
  HRESULT Commit();

 private:
  void Flush();
  void Fail(int error);
  HRESULT FailAndAbandon(int error);  // the failure's code, once the temporary is gone
  void Abandon();
  int NameUnnamed();  // errno or 0

  std::string m_Target;
  std::string m_Directory;
  std::string m_Temporary;  // empty while the file has no name
  int m_Fd = -1;
  bool m_Durable = true;
  platform::KeptAttributes m_Kept;
  HRESULT m_Failure = S_OK;
  uint64_t m_Offset = 0;
  std::string m_Buffer;
};

// The writer a saved document is printed into, told where the top-level node `part`
// of WriteDocument begins and ends.
class DocumentOutput : public pugi::xml_writer {
 public:
  virtual void EnterPart() {}
  virtual void LeavePart() {}
};

// Prints the whole document in `encoding` (with its byte-order mark when `bom`),
// each top-level node on a line of its own. In an 8-bit encoding every character the
// encoding cannot carry is written as a character reference in text and attribute
// values, and a CDATA section is closed around it; where XML allows no reference (a
// comment, a processing instruction, a name) the save is refused: false, with
// `error` naming the character and where it stood, and the output incomplete.
bool WriteDocument(const pugi::xml_document& doc, pugi::xml_encoding encoding, bool bom, DocumentOutput& out,
                   const pugi::xml_node& part, std::string& error);

// Prints `node` as UTF-8 text the way a reader of the document saved in `encoding`
// finds it when it prints the node again: where the 8-bit writer closes a CDATA
// section around a character reference, so does this text.
void PrintAsRead(const pugi::xml_node& node, pugi::xml_encoding encoding, pugi::xml_writer& out);

}  // namespace qel
