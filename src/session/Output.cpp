// The output stage: drop the feature catalogue, stamp the CRC and the header comment,
// save, and report the summary.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "compile/Crc32.h"
#include "document/DocumentIO.h"
#include "document/DocumentSave.h"
#include "document/QelDocument.h"
#include "document/XmlText.h"
#include "session/CQELCompilerBase.h"
#include "session/Guard.h"

#include "qel/Version.h"

// The build's own version, unless a build gives another (the Windows server sets one
// no version resource holds, so a header that is not the resource's shows).
#ifndef QEL_MODULE_VERSION
#define QEL_MODULE_VERSION QEL_VERSION_TEXT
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

constexpr char kPlaceholder[] = "0x00000000";
constexpr std::size_t kStampWidth = sizeof kPlaceholder - 1;

// What the stamp needs of the bytes, taken on the thread that writes them: whether a
// carriage return is among them, and the CRC of the covered text, which begins and
// ends at places StampingOutput marks. Each byte is read once by the CRC routine and
// once by the search for a carriage return, on its way into the file.
class StampWatcher final : public ByteWatcher {
 public:
  enum Tag { kCoverBegins, kCoverEnds, kGiveUp };

  explicit StampWatcher(bool carriageReturns) : m_CarriageReturns(carriageReturns) {}

  void Bytes(const char* data, std::size_t size) override {
    if (m_GaveUp) return;
    if (!m_CarriageReturns && !m_SawCarriageReturn && std::memchr(data, '\r', size)) m_SawCarriageReturn = true;
    if (m_Covering) m_Crc.Add(data, size);
  }
  void Marked(int tag) override {
    m_Covering = tag == kCoverBegins;
    m_GaveUp = m_GaveUp || tag == kGiveUp;
  }

  // Read once the sink no longer shows it bytes.
  bool SawCarriageReturn() const { return m_SawCarriageReturn; }
  uint32_t Crc() const { return m_Crc.Value(); }

 private:
  const bool m_CarriageReturns;
  bool m_Covering = false, m_GaveUp = false, m_SawCarriageReturn = false;
  CrcUpToLastOpen m_Crc;
};

// Shows the sink's bytes to a watcher for as long as it lives.
class Watching {
 public:
  Watching(ByteSink& sink, ByteWatcher& watcher) : m_Sink(sink) { m_Sink.Watch(&watcher); }
  ~Watching() { m_Sink.Watch(nullptr); }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

 private:
  ByteSink& m_Sink;
};

// Passes the bytes of a document saved in UTF-8 on to the sink and, as they go by,
// finds the stamp's placeholder in the start tag of Editor and marks the covered
// text for the StampWatcher: after the first line feed of Editor, up to its end (the
// watcher stops at the last "<"). That needs a line feed after the start tag and
// inside Editor, as every indented program has, and no carriage return anywhere
// unless the caller allows it (a text that holds one must first be normalised): the
// watcher tells of that one. When the start tag fails, the watcher is told to give
// up and Stamped() says no.
class StampingOutput final : public DocumentOutput {
 public:
  explicit StampingOutput(ByteSink& sink) : m_Sink(sink) {}

  void write(const void* data, std::size_t size) override {
    const char* p = static_cast<const char*>(data);
    if (m_Failed || (m_Phase != Phase::StartTag && m_Phase != Phase::SeekLineFeed)) {
      m_Sink.Write(p, size);
      return;
    }
    const uint64_t base = m_Sink.Offset();
    std::size_t i = 0;
    if (m_Phase == Phase::StartTag) {
      for (; i < size && m_Phase == Phase::StartTag && !m_Failed; ++i) StartTag(p[i], base + i);
      if (m_Failed) {
        m_Sink.Write(p, size);
        m_Sink.Mark(StampWatcher::kGiveUp);
        return;
      }
    }
    if (m_Phase == Phase::SeekLineFeed) {
      if (const void* lineFeed = std::memchr(p + i, '\n', size - i)) {
        i = static_cast<std::size_t>(static_cast<const char*>(lineFeed) - p) + 1;
        m_Sink.Write(p, i);
        m_Sink.Mark(StampWatcher::kCoverBegins);
        m_Phase = Phase::Covered;
        m_Sink.Write(p + i, size - i);
        return;
      }
    }
    m_Sink.Write(p, size);
  }

  void EnterPart() override { m_Phase = Phase::StartTag; }
  void LeavePart() override {
    if (m_Failed) return;
    m_Failed = m_Phase != Phase::Covered;
    m_Sink.Mark(m_Failed ? StampWatcher::kGiveUp : StampWatcher::kCoverEnds);
    m_Phase = Phase::After;
  }

  bool Stamped() const { return !m_Failed && m_Phase == Phase::After; }
  uint64_t StampOffset() const { return m_StampOffset; }

 private:
  enum class Phase { Before, StartTag, SeekLineFeed, Covered, After };

  // One byte of the start tag. Attribute values are written in double quotes with
  // every double quote inside escaped, so outside them " CRC=\"" can only begin the
  // stamp's value; a line feed inside the tag would put the tag in the covered text.
  void StartTag(char c, uint64_t offset) {
    static const char kName[] = " CRC=";
    if (c == '\n') {
      m_Failed = true;
      return;
    }
    if (c == '"') {
      if (!m_Quoted && m_Matched == sizeof kName - 1 && m_StampOffset == kNone) m_StampOffset = offset + 1;
      m_Quoted = !m_Quoted;
      m_Matched = 0;
      return;
    }
    if (m_Quoted) return;
    if (c == '>') {
      if (m_StampOffset == kNone) m_Failed = true;
      m_Phase = Phase::SeekLineFeed;
      return;
    }
    m_Matched = c == kName[m_Matched] ? m_Matched + 1 : (c == ' ' ? 1 : 0);
    if (m_Matched > sizeof kName - 1) m_Matched = 0;
  }

  static constexpr uint64_t kNone = ~uint64_t(0);
  ByteSink& m_Sink;
  Phase m_Phase = Phase::Before;
  bool m_Failed = false, m_Quoted = false;
  std::size_t m_Matched = 0;
  uint64_t m_StampOffset = kNone;
};

// Passes every byte on to the sink.
class SinkOutput final : public DocumentOutput {
 public:
  explicit SinkOutput(ByteSink& sink) : m_Sink(sink) {}
  void write(const void* data, std::size_t size) override { m_Sink.Write(static_cast<const char*>(data), size); }

 private:
  ByteSink& m_Sink;
};

// One serialisation for both the CRC and the file: the document is streamed with a
// placeholder of the stamp's width where the stamp goes, the CRC is taken from the
// bytes as they pass and the stamp patched over the placeholder. Gives false, with
// the attribute as it was and the sink to be rewound, when that does not apply (see
// StampingOutput; `sawCarriageReturn` tells the one case that normalising mends).
bool StreamStamped(CQELCompilerBase& session, pugi::xml_node editor, ByteSink& sink, bool carriageReturns,
                   char (&crcText)[16], bool& sawCarriageReturn) {
  pugi::xml_attribute earlier = editor.attribute("CRC");
  const std::string earlierValue = earlier ? earlier.value() : "";
  session.SetAttributeValue(editor, "CRC", kPlaceholder);

  StampWatcher watcher(carriageReturns);
  StampingOutput out(sink);
  {
    Watching watching(sink, watcher);
    std::string unused;
    WriteDocument(*session.m_Doc, pugi::encoding_utf8, session.m_Doc.HadBom(), out, editor, unused, carriageReturns,
                  &session.m_Doc.NetRuns());
  }
  sawCarriageReturn = watcher.SawCarriageReturn();
  if (!out.Stamped() || sawCarriageReturn) {
    if (earlier) session.SetAttributeValue(editor, "CRC", earlierValue);
    else editor.remove_attribute("CRC");
    return false;
  }
  std::snprintf(crcText, sizeof crcText, "0x%08X", static_cast<unsigned>(watcher.Crc()));
  sink.Patch(out.StampOffset(), crcText, kStampWidth);
  session.SetAttributeValue(editor, "CRC", crcText);
  return true;
}

// The stamp taken before the document is written, for the documents the single pass
// does not serve: the CRC of the text a reader of the file will find, with any
// earlier stamp taken off (where the start tag is covered, the stamp cannot be part
// of its own text; a reader checks it the same way), then the stamp set in its place.
void StampBeforeWriting(CQELCompilerBase& session, pugi::xml_node editor, pugi::xml_encoding encoding,
                        char (&crcText)[16]) {
  pugi::xml_attribute earlier = editor.attribute("CRC");
  pugi::xml_attribute before = earlier ? earlier.previous_attribute() : pugi::xml_attribute();
  if (earlier) editor.remove_attribute(earlier);
  std::snprintf(crcText, sizeof crcText, "0x%08X", static_cast<unsigned>(ComputeProgramCrc(editor, encoding)));
  if (earlier && before) editor.insert_attribute_after("CRC", before);
  else if (earlier) editor.prepend_attribute("CRC");
  session.SetAttributeValue(editor, "CRC", crcText);
}

// The master path for the header of a document saved in ISO-8859-1: a character the
// encoding cannot carry becomes "?" (a comment can hold no reference, and the header
// is the compiler's own text, outside the program).
std::string HeaderPath(const std::string& path, pugi::xml_encoding encoding) {
  if (encoding != pugi::encoding_latin1) return path;
  std::string text;
  for (std::size_t i = 0; i < path.size();) {
    unsigned char b = static_cast<unsigned char>(path[i]);
    if (b < 0x80 || ((b == 0xC2 || b == 0xC3) && i + 1 < path.size())) {
      std::size_t length = b < 0x80 ? 1 : 2;
      text.append(path, i, length);
      i += length;
      continue;
    }
    text += '?';
    i += b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  }
  return text;
}

const char* EncodingName(pugi::xml_encoding encoding) {
  switch (encoding) {
    case pugi::encoding_latin1: return "ISO-8859-1";
    case pugi::encoding_utf16_le: return "UTF-16LE";
    case pugi::encoding_utf16_be: return "UTF-16BE";
    case pugi::encoding_utf32_le: return "UTF-32LE";
    case pugi::encoding_utf32_be: return "UTF-32BE";
    default: return "UTF-8";
  }
}

// The header lies outside Editor, so it plays no part in the CRC.
void WriteHeaderComment(const CQELCompilerBase& session, pugi::xml_node root) {
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_comment) continue;
    // The path is the host's bytes: what a comment cannot carry is replaced.
    child.set_value(("\n    QEL compiler " + ModuleFileVersion() + " output file\n    Source File:  " +
                     HeaderPath(CommentSafeText(session.m_Inputs.m_QELFileName), session.m_Doc.Encoding()) + "\n")
                        .c_str());
    break;
  }
}

// Stamps the CRC into the program and streams the whole document into `sink`: S_OK,
// or the error of an encoding that cannot carry a character of it.
//
// The CRC must be that of the program a reader of the file will find, so CDATA
// sections, comments and processing instructions that hold a carriage return are
// normalised first (the header, written afterwards, is left as it is), and text
// writes its carriage returns as references. The first pass prints them all as they
// are (attribute values carry theirs as references anyway), so a serialisation
// without one shows that there is nothing to normalise or escape, and the walk over
// the whole document is saved.
HRESULT StampAndStream(CQELCompilerBase& session, pugi::xml_node root, ByteSink& sink) {
  pugi::xml_node editor = session.SelectSingleNode(root, doc::kEditorPath);
  char crcText[16];
  WriteHeaderComment(session, root);
  bool stamped = false;
  if (session.m_Doc.Encoding() == pugi::encoding_utf8) {
    bool sawCarriageReturn = false;
    stamped = StreamStamped(session, editor, sink, false, crcText, sawCarriageReturn);
    if (!stamped && sawCarriageReturn) {
      sink.Rewind();
      NormalizeLineBreaks(root);
      WriteHeaderComment(session, root);
      stamped = StreamStamped(session, editor, sink, true, crcText, sawCarriageReturn);
    }
  }
  if (stamped) return S_OK;
  sink.Rewind();
  // The stamp taken before the printing reads the nodes the runs of nets stand for.
  session.m_Doc.ExpandNetRuns();
  NormalizeLineBreaks(root);
  WriteHeaderComment(session, root);
  StampBeforeWriting(session, editor, session.m_Doc.Encoding(), crcText);
  SinkOutput out(sink);
  std::string refusal;
  if (WriteDocument(*session.m_Doc, session.m_Doc.Encoding(), session.m_Doc.HadBom(), out, pugi::xml_node(), refusal))
    return S_OK;
  return session.LogError(Finding("output-not-saved", "Unable to save output file '" + session.m_Inputs.m_SaveFileName +
                                                          "' in " + EncodingName(session.m_Doc.Encoding()) + ":  " + refusal)
                              .File(session.m_Inputs.m_SaveFileName),
                          kUnencodableCharacter);
}

std::string SummaryLine(int32_t warnings) {
  if (warnings == 0) return "Compile complete with no warnings or errors.";
  if (warnings == 1) return "Compile complete with 1 warning, no errors.";
  return "Compile complete with " + std::to_string(warnings) + " warnings, no errors";
}

}  // namespace

HRESULT CQELCompilerBase::SaveOutput(std::string& sStatus) {
  pugi::xml_node root = Root();
  pugi::xml_node harness = SelectSingleNode(root, doc::kHarnessPath);
  pugi::xml_node catalogue = harness ? SelectSingleNode(harness, "QELFeatureCodes") : pugi::xml_node();
  if (!catalogue) {
    // Without the catalogue this document is not a master program as loaded (it may
    // have been compiled already): saving it would stamp a program nobody selected.
    return LogError(Finding("missing-feature-catalogue",
                            "The QEL master program has no feature catalogue (/Editor/Harness/QELFeatureCodes); "
                            "load the master program again before compiling")
                        .At(harness ? harness : root.first_child()),
                    E_FAIL);
  }
  harness.remove_child(catalogue);

  // The file is opened first, so a target that may not be replaced is refused before
  // anything is written. A dry run, and a save refused at the start, stream into a
  // sink that keeps nothing: the document in memory is stamped either way.
  NullSink discard;
  AtomicFile file;
  ByteSink* sink = &discard;
  HRESULT opened = S_OK;
  if (!m_Inputs.m_DryRun) {
    opened = file.Open(m_Inputs.m_SaveFileName, m_SyncOnSave);
    if (opened == S_OK) sink = &file;
  }
  HRESULT streamed = StampAndStream(*this, root, *sink);
  if (streamed != S_OK) return streamed;

  // A DOM operation of some pass that found no memory may have left the program short
  // of what it should hold, with nobody the wiser: such a program is not written.
  ThrowIfOutOfMemory();

  // Everything the summary needs is made before the file is written: once the output
  // is in place the compile can no longer run out of memory and report a failure.
  std::string summary = SummaryLine(WarningCount());
  std::string status = summary;
  m_Diagnostics.Reserve(summary.size() + 2);

  HRESULT saved = m_Inputs.m_DryRun ? S_OK : opened != S_OK ? opened : file.Commit();
  if (saved != S_OK) {
    return LogError(Finding("output-not-saved", "Unable to save output file '" + m_Inputs.m_SaveFileName +
                                                  "'.  Save failed with result " + FormatResult(saved))
                        .File(m_Inputs.m_SaveFileName),
                    saved);
  }

  // Room for it was made above, so writing it cannot fail once the file is saved.
  LogSummary(summary);
  sStatus.swap(status);
  return S_OK;
}

}  // namespace qel
