// The master program as a compile holds it: the document, the encoding it was read
// in, whether its text began with a byte-order mark (the output is written the same
// way), and where its nodes stood in that text. A document comes to be in one of
// three ways, all of them here: parsed from a file or a buffer, taken over already
// parsed, or copied from another (a shared master's copy for each session).
//
// A program that is to be copied many times (a shared master) can keep the text it
// was parsed from instead of the parse: each copy is that text parsed again, which is
// quicker than copying a tree node by node, takes less memory, and leaves every node
// of the copy with its own place in the text.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "document/SourceLines.h"
#include "document/WellFormed.h"

namespace qel {

class ProgramDocument {
 public:
  ProgramDocument() = default;
  ProgramDocument(ProgramDocument&&) noexcept = default;
  ProgramDocument& operator=(ProgramDocument&&) noexcept = default;
  // A copy is a full second document: it is asked for by name (CopyOf), never made
  // by accident.
  ProgramDocument(const ProgramDocument&) = delete;
  ProgramDocument& operator=(const ProgramDocument&) = delete;

  // What a load keeps: the parse, or (for a program only ever copied) the text, as
  // decoded, in place of a parse. The text is scanned all the same, so the load
  // refuses what it would refuse otherwise; only its copies parse it. A text with a
  // document type declaration, or one too long for the line index (4 GiB), keeps its
  // parse: it is copied node by node, and its copies have no places.
  enum class Keep { kParse, kTextForCopies };

  // Loads `path` or `size` bytes at `data`, only when they are well-formed XML 1.0
  // (WellFormed.h, DocumentType.h). On failure this holds no document and `fault`
  // receives the first fault, placed at its line and column (a file that cannot be
  // read has no place).
  bool LoadFile(const std::string& path, LoadFault& fault, Keep keep = Keep::kParse);
  bool LoadBuffer(const void* data, std::size_t size, LoadFault& fault, Keep keep = Keep::kParse);
  // The same, for a caller that wants only the text: `reason` receives the fault's
  // Text(), ending with its position " (line L, column C)".
  bool LoadFile(const std::string& path, std::string& reason);
  bool LoadBuffer(const void* data, std::size_t size, std::string& reason);

  // Takes over a document parsed elsewhere; `lines` null: its nodes have no places.
  void Adopt(std::unique_ptr<pugi::xml_document> doc, pugi::xml_encoding encoding = pugi::encoding_utf8,
             bool hadBom = false, std::shared_ptr<const SourceLines> lines = nullptr);

  // Makes this a copy of `from`, with its encoding and mark: parsed from the text
  // `from` kept, and then placed by `from`'s lines, or else copied node by node, and
  // then without places. The copy keeps a parse, whatever `from` kept. Throws
  // std::bad_alloc, leaving this empty, when the copy could not be made whole, and
  // CopyRefused when the parser refuses a kept text (which the load's scan passed, so
  // only a parser stricter than the scan would).
  struct CopyRefused : std::exception {
    LoadFault fault;  // placed in the text
    const char* what() const noexcept override { return "the kept text does not parse"; }
  };
  void CopyOf(const ProgramDocument& from);

  void Reset();

  // Whether this holds a parse: not one that kept only its text.
  explicit operator bool() const { return m_Doc != nullptr; }
  // Whether there is a program to copy: a parse or a text kept for copies.
  bool Copyable() const { return m_Doc != nullptr || m_Text != nullptr; }
  pugi::xml_document* Get() const { return m_Doc.get(); }
  pugi::xml_document* operator->() const { return m_Doc.get(); }
  pugi::xml_document& operator*() const { return *m_Doc; }

  pugi::xml_encoding Encoding() const { return m_Encoding; }
  bool HadBom() const { return m_HadBom; }
  // Null for a document whose text was rewritten before the parse (one with a
  // document type declaration) and for one adopted without places.
  const std::shared_ptr<const SourceLines>& Lines() const { return m_Lines; }

  // The whole document in its own encoding and mark, as the save writes it; empty
  // without a document or when the save refuses it.
  std::string Serialize() const;

  // The runs of nets in the document (NetRun.h), which the printing of the whole
  // document writes out as the nodes they stand for. A run is kept here as it is made;
  // a node that holds one is not removed while the document is printed.
  void KeepNetRun(pugi::xml_node run) { m_NetRuns.push_back(run); }
  const std::vector<pugi::xml_node>& NetRuns() const { return m_NetRuns; }
  // Puts the nodes every run stands for in its place, for a reader that walks them or
  // a printing that knows no runs. Throws std::bad_alloc when the document has no room.
  void ExpandNetRuns();

 private:
  bool LoadOwned(std::unique_ptr<pugi::xml_document> doc, char* owned, std::size_t size, LoadFault& fault,
                 Keep keep);

  std::unique_ptr<pugi::xml_document> m_Doc;
  pugi::xml_encoding m_Encoding = pugi::encoding_utf8;
  bool m_HadBom = false;
  std::shared_ptr<const SourceLines> m_Lines;
  std::vector<pugi::xml_node> m_NetRuns;
  // The UTF-8 text the load parsed, when it kept that instead of the parse.
  std::shared_ptr<const std::string> m_Text;
};

}  // namespace qel
