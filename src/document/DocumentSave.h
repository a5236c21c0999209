// Saving the program document: the whole document streamed into an output in the
// encoding it was read in, and the file that takes the bytes and replaces its target
// only once they are all written and on disk.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "document/PlatformFile.h"
#include "qel/platform.h"

namespace qel {

// The result of a save refused because the document holds a character that the
// output encoding cannot carry where no character reference may stand.
inline constexpr HRESULT kUnencodableCharacter = static_cast<HRESULT>(0x80070459u);

// Sees the bytes of a saved document in order, each byte once, with the places its
// writer marked between them; on the thread that writes them, so that what it does
// (a check, a checksum) is off the printer's path. It must neither allocate nor throw.
class ByteWatcher {
 public:
  virtual ~ByteWatcher() = default;
  virtual void Bytes(const char* data, std::size_t size) = 0;
  // The place of a ByteSink::Mark(`tag`), between the bytes before it and after it.
  virtual void Marked(int tag) = 0;
};

// Where the bytes of a saved document go. A failure is remembered: later writes do
// nothing, and the owner asks for the outcome at the end.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(const char* data, std::size_t size) = 0;
  // Overwrites bytes written earlier, at `offset` from the start (a watcher is not
  // shown the new bytes).
  virtual void Patch(uint64_t offset, const char* data, std::size_t size) = 0;
  // Throws away everything written so far and starts again at offset 0.
  virtual void Rewind() = 0;
  // How many bytes have been written (the offset of the next one).
  virtual uint64_t Offset() const = 0;
  // Shows every byte written from here on to `watcher` (null: to none). Returns once
  // the earlier watcher has seen all it will see, so it may go or be read.
  virtual void Watch(ByteWatcher* watcher) = 0;
  // Tells the watcher of the place between the bytes written so far and the next.
  virtual void Mark(int tag) = 0;
};

// Counts the bytes and keeps none: a compile that writes no file. The watcher sees
// each write as it comes.
class NullSink final : public ByteSink {
 public:
  void Write(const char* data, std::size_t size) override {
    m_Offset += size;
    if (m_Watcher) m_Watcher->Bytes(data, size);
  }
  void Patch(uint64_t, const char*, std::size_t) override {}
  void Rewind() override { m_Offset = 0; }
  uint64_t Offset() const override { return m_Offset; }
  void Watch(ByteWatcher* watcher) override { m_Watcher = watcher; }
  void Mark(int tag) override {
    if (m_Watcher) m_Watcher->Marked(tag);
  }

 private:
  uint64_t m_Offset = 0;
  ByteWatcher* m_Watcher = nullptr;  // not owned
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
// Bytes are gathered in blocks of a few hundred KB. Once a file outgrows one block, a
// writer thread takes the filled blocks in order, shows them to the watcher and
// writes them (in pieces of at most 1 MB) while the next is filled; at most a few
// blocks are in flight, so memory does not grow with the file. A durable file starts
// the disk writing each few MB as they are written, so that the sync at the end finds
// little left to do. Where no thread can be started, the blocks are written as they
// fill, on the caller's thread, with the same outcome.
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
  void Watch(ByteWatcher* watcher) override;
  void Mark(int tag) override;
  // S_OK while every operation so far succeeded, otherwise the first failure's code
  // (a write still in flight may yet fail: Commit has the last word).
  HRESULT Failure() const;
  // Writes what is left, syncs, and renames the temporary over the target.
  HRESULT Commit();

  // Whether a writer thread took the blocks of the file being written (for tests).
  bool WroteOnAThread() const { return m_WriterStarted; }

 private:
  static constexpr int kBlocks = 4;
  static constexpr int kMarksPerBlock = 4;
  struct Block {
    char* data = nullptr;  // owned by m_Memory
    std::size_t size = 0;
    ByteWatcher* watcher = nullptr;  // not owned
    int marks = 0;
    std::size_t markAt[kMarksPerBlock] = {};
    int markTag[kMarksPerBlock] = {};
  };

  Block& Current() { return m_Blocks[m_Filled % kBlocks]; }
  void HandOff();         // the current block to the writer, or written here
  void Drain();           // every block handed off is written (or failed)
  int Process(Block& block, bool failed);  // shows and writes one block; errno or 0
  bool StartWriter();
  void StopWriter();
  void WriterLoop();
  void TakeWriterFailure();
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
  ByteWatcher* m_Watcher = nullptr;  // not owned

  // The blocks form a ring: the caller fills block m_Filled % kBlocks, the writer
  // takes them in the same order. Both counters, m_Stop and m_WriterError are
  // guarded by m_Mutex; a block between the two counters belongs to the writer.
  std::unique_ptr<char[]> m_Memory[kBlocks];
  Block m_Blocks[kBlocks];
  uint64_t m_Filled = 0;  // blocks handed off
  uint64_t m_Done = 0;    // blocks the writer is finished with
  bool m_Stop = false;
  int m_WriterError = 0;
  bool m_WriterStarted = false;
  bool m_WriteHere = false;  // no writer thread could be started
  std::thread m_Writer;
  mutable std::mutex m_Mutex;
  std::condition_variable m_Work;  // the writer waits for a block or the stop
  std::condition_variable m_Room;  // the caller waits for a block to come back
  // Only the side that writes touches these: the writer while it runs, else the caller.
  uint64_t m_Written = 0;         // bytes in the file
  uint64_t m_WritebackFrom = 0;   // where the disk writing was last started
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
// A carriage return in text is written as the reference "&#13;", which alone keeps it
// for a reader; `textCarriageReturns` false prints it as it is, for a caller that
// watches the bytes for one and prints again when it finds it. `netRuns` lists the
// runs of nets in the document (NetRun.h; ProgramDocument keeps them), each printed
// as the nodes it stands for; a document with runs is printed in UTF-8.
bool WriteDocument(const pugi::xml_document& doc, pugi::xml_encoding encoding, bool bom, DocumentOutput& out,
                   const pugi::xml_node& part, std::string& error, bool textCarriageReturns = true,
                   const std::vector<pugi::xml_node>* netRuns = nullptr);

// Prints `node` as UTF-8 text the way a reader of the document saved in `encoding`
// finds it when it prints the node again: where the 8-bit writer closes a CDATA
// section around a character reference, so does this text, and a carriage return in
// text is the reference "&#13;" here too. A run of nets in it is printed as the
// library prints any node: the runs are expanded before.
void PrintAsRead(const pugi::xml_node& node, pugi::xml_encoding encoding, pugi::xml_writer& out);

// The serialisation of one node and everything in it, as UTF-8 text, with the runs
// of nets it holds found by a walk of the whole subtree and printed as their nodes.
std::string SerializeNode(const pugi::xml_node& node);

// Serialises the whole document in `encoding` into memory, as WriteDocument does;
// empty when WriteDocument refuses the document.
std::string SerializeDocument(const pugi::xml_document& doc, pugi::xml_encoding encoding, bool bom,
                              const std::vector<pugi::xml_node>* netRuns = nullptr);

// Writes `bytes` to `path` through an AtomicFile: the target is replaced only once the
// bytes are completely written. Gives S_OK or the failure's result code; on failure
// an existing file at `path` is untouched.
HRESULT WriteFileAtomically(const std::string& path, const std::string& bytes);

}  // namespace qel
