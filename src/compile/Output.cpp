// The output stage: drop the feature catalogue, stamp the CRC and the header comment,
// save, and report the summary.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>
#include <string_view>

#include "compile/Crc32.h"
#include "document/AllocationHook.h"
#include "document/DocumentIO.h"
#include "document/QelDocument.h"
#include "document/XmlText.h"
#include "session/CQELCompilerBase.h"
#include "session/Guard.h"

#ifndef QEL_MODULE_VERSION
#define QEL_MODULE_VERSION "1.1.16.42"
#endif

namespace qel {

namespace {

std::string (*g_ModuleVersionProvider)() = nullptr;

}  // namespace

void SetModuleVersionProvider(std::string (*provider)()) { g_ModuleVersionProvider = provider; }

// Read once, on first use, and kept for the life of the process.
const std::string& ModuleFileVersion() {
  static const std::string version = [] {
    if (g_ModuleVersionProvider) {
      std::string v = g_ModuleVersionProvider();
      if (!v.empty()) return v;
    }
    return std::string(QEL_MODULE_VERSION);
  }();
  return version;
}

namespace {

// The end of the start tag of the element whose serialisation begins at `begin`: the
// position of its '>' (npos if it does not end before `end`). Attribute values are
// written in double quotes with every double quote inside escaped.
std::size_t StartTagEnd(const std::string& bytes, std::size_t begin, std::size_t end) {
  bool quoted = false;
  for (std::size_t i = begin; i < end; ++i) {
    if (bytes[i] == '"') quoted = !quoted;
    else if (!quoted && bytes[i] == '>') return i;
  }
  return std::string::npos;
}

// Where the value of the CRC attribute starts in the start tag [begin, tagEnd); npos
// when it is not there. Outside the quotes a blank, CRC and =" can only begin it.
std::size_t FindStampValue(const std::string& bytes, std::size_t begin, std::size_t tagEnd) {
  static const char kName[] = " CRC=\"";
  bool quoted = false;
  for (std::size_t i = begin; i < tagEnd; ++i) {
    if (bytes[i] == '"') quoted = !quoted;
    else if (!quoted && bytes.compare(i, sizeof kName - 1, kName) == 0) return i + sizeof kName - 1;
  }
  return std::string::npos;
}

// One serialisation for both the CRC and the file. When a line break follows the
// start tag of Editor inside it, as in every indented program, the covered text
// starts after the start tag, so it is the same whatever the tag's attributes hold.
// The document is then written once with a placeholder of the stamp's width where
// the stamp goes, the CRC is taken from those bytes and patched into them. Gives
// false, with the document as it was, when that does not apply (the start tag is
// covered, or the file is not written in UTF-8, the encoding of the CRC text), and
// also when the bytes hold a carriage return unless `carriageReturns` allows them.
bool StampFromOneSerialisation(CQELCompilerBase& session, pugi::xml_node editor, char (&crcText)[16],
                               std::string& bytes, bool carriageReturns) {
  if (session.m_DocEncoding != pugi::encoding_utf8) return false;
  static const char kPlaceholder[] = "0x00000000";
  const std::size_t width = sizeof kPlaceholder - 1;
  pugi::xml_attribute earlier = editor.attribute("CRC");
  const std::string earlierValue = earlier ? earlier.value() : "";
  session.SetAttributeValue(editor, "CRC", kPlaceholder);

  std::size_t begin = 0, end = 0;
  bytes = SerializeDocument(*session.m_Doc, session.m_DocEncoding, session.m_DocHadBom, editor, begin, end);
  std::size_t tagEnd = begin == std::string::npos ? begin : StartTagEnd(bytes, begin, end);
  std::size_t value = tagEnd == std::string::npos ? tagEnd : FindStampValue(bytes, begin, tagEnd);
  std::size_t lineFeed = value == std::string::npos ? value : bytes.find('\n', begin);
  if (lineFeed == std::string::npos || lineFeed < tagEnd || lineFeed >= end ||
      bytes.compare(value, width, kPlaceholder) != 0 ||
      (!carriageReturns && bytes.find('\r') != std::string::npos)) {
    if (earlier) session.SetAttributeValue(editor, "CRC", earlierValue);
    else editor.remove_attribute("CRC");
    std::string().swap(bytes);
    return false;
  }
  std::snprintf(crcText, sizeof crcText, "0x%08X",
                Crc32(CrcText(std::string_view(bytes.data() + begin, end - begin))));
  bytes.replace(value, width, crcText, width);
  session.SetAttributeValue(editor, "CRC", crcText);
  return true;
}

}  // namespace

HRESULT CQELCompilerBase::SaveOutput(std::string& sStatus) {
  pugi::xml_node root = Root();
  pugi::xml_node harness = SelectSingleNode(root, doc::kHarnessPath);
  pugi::xml_node catalogue = harness ? SelectSingleNode(harness, "QELFeatureCodes") : pugi::xml_node();
  if (!catalogue) {
    // Without the catalogue this document is not a master program as loaded (it may
    // have been compiled already): saving it would stamp a program nobody selected.
    return LogError("The QEL master program has no feature catalogue (/Editor/Harness/QELFeatureCodes); "
                      "load the master program again before compiling",
                      E_FAIL);
  }
  harness.remove_child(catalogue);

  // The header lies outside Editor, so it plays no part in the CRC.
  auto writeHeader = [&] {
    for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
      if (child.type() != pugi::node_comment) continue;
      // The path is the host's bytes: what a comment cannot carry is replaced.
      child.set_value(("\n    QEL compiler " + ModuleFileVersion() + " output file\n    Source File:  " +
                       CommentSafeText(m_QELFileName) + "\n")
                          .c_str());
      break;
    }
  };

  // The CRC must be that of the program a reader of the file will find, so text that
  // holds a carriage return is normalised first (the header, written afterwards, is
  // left as it is). Only text prints a carriage return as it is (attribute values
  // carry it as a character reference), so a serialisation without one shows that
  // there is nothing to normalise, and the walk over the whole document is saved.
  pugi::xml_node editor = SelectSingleNode(root, doc::kEditorPath);
  char crcText[16];
  std::string bytes;
  writeHeader();
  bool stamped = StampFromOneSerialisation(*this, editor, crcText, bytes, false);
  if (!stamped) {
    NormalizeLineBreaks(root);
    writeHeader();
    stamped = StampFromOneSerialisation(*this, editor, crcText, bytes, true);
  }
  if (!stamped) {
    std::snprintf(crcText, sizeof crcText, "0x%08X", ComputeProgramCrc(editor));
    SetAttributeValue(editor, "CRC", crcText);
    bytes = SerializeDocument(*m_Doc, m_DocEncoding, m_DocHadBom);
  }

  // A DOM operation of some pass that found no memory may have left the program short
  // of what it should hold, with nobody the wiser: such a program is not written.
  if (DocumentAllocationFailures() != m_AllocationFailureMark) throw std::bad_alloc();

  // Everything the summary needs is made before the file is written: once the output
  // is in place the compile can no longer run out of memory and report a failure.
  std::string summary;
  if (m_WarningCount == 0)
    summary = "Compile complete with no warnings or errors.";
  else if (m_WarningCount == 1)
    summary = "Compile complete with 1 warning, no errors.";
  else
    summary = "Compile complete with " + std::to_string(m_WarningCount) + " warnings, no errors";
  std::string status = summary;
  const std::size_t logSize = m_Log.size() + summary.size() + 2;
  if (logSize > m_Log.capacity()) m_Log.reserve(std::max(logSize, 2 * m_Log.capacity()));

  HRESULT saved = m_DryRun ? S_OK : WriteFileAtomically(m_SaveFileName, bytes);
  if (saved != S_OK) {
    return LogError("Unable to save output file '" + m_SaveFileName + "'.  Save failed with result " +
                          FormatResult(saved),
                      saved);
  }

  // The summary bypasses the level filter: it is written at every log level.
  m_Log += summary;
  m_Log += "\r\n";
  sStatus.swap(status);
  return S_OK;
}

}  // namespace qel
