// The output stage: drop the feature catalogue, stamp the CRC and the header comment,
// save, and report the summary.
#include <cstdio>
#include <mutex>

#include "compile/Crc32.h"
#include "document/DocumentIO.h"
#include "document/QelDocument.h"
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
  // The CRC must be that of the program a reader of the file will find.
  NormalizeLineBreaks(root);

  pugi::xml_node editor = SelectSingleNode(root, doc::kEditorPath);
  char crcText[16];
  std::snprintf(crcText, sizeof crcText, "0x%08X", ComputeProgramCrc(editor));
  SetAttributeValue(editor, "CRC", crcText);

  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_comment) continue;
    child.set_value(("\n    QEL compiler " + ModuleFileVersion() + " output file\n    Source File:  " +
                     m_QELFileName + "\n")
                        .c_str());
    break;
  }

  HRESULT saved = WriteFileAtomically(m_SaveFileName, SerializeDocument(*m_Doc, m_DocEncoding, m_DocHadBom));
  if (saved != S_OK) {
    return LogError("Unable to save output file '" + m_SaveFileName + "'.  Save failed with result " +
                          FormatResult(saved),
                      saved);
  }

  std::string summary;
  if (m_WarningCount == 0)
    summary = "Compile complete with no warnings or errors.";
  else if (m_WarningCount == 1)
    summary = "Compile complete with 1 warning, no errors.";
  else
    summary = "Compile complete with " + std::to_string(m_WarningCount) + " warnings, no errors";
  // The summary bypasses the level filter: it is written at every log level.
  m_Log += summary;
  m_Log += "\r\n";
  sStatus = summary;
  return S_OK;
}

}  // namespace qel
