#include "document/DocumentType.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/xmlerror.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace qel {

namespace {

// The functions of the XML library this loader calls. Most programs have no document
// type declaration, so a run that never meets one should not pay for mapping the
// library (and the Unicode library it pulls in): it is opened at the first such
// document. The Windows server links its own static build instead.
struct XmlLibrary {
  decltype(&xmlInitParser) initParser;
  decltype(&xmlCleanupParser) cleanupParser;
  decltype(&xmlSetExternalEntityLoader) setExternalEntityLoader;
  decltype(&xmlCreateMemoryParserCtxt) createMemoryParserCtxt;
  decltype(&xmlFreeParserCtxt) freeParserCtxt;
  decltype(&xmlCtxtUseOptions) ctxtUseOptions;
  decltype(&xmlSwitchEncoding) switchEncoding;
  decltype(&xmlParseDocument) parseDocument;
  decltype(&xmlStopParser) stopParser;
  decltype(&xmlFreeDoc) freeDoc;
  decltype(&xmlSAXVersion) saxVersion;
  decltype(&xmlSAX2GetLineNumber) getLineNumber;
  decltype(&xmlSAX2GetColumnNumber) getColumnNumber;
  decltype(&xmlSAX2InternalSubset) internalSubset;
  decltype(&xmlSAX2GetEntity) getEntity;
  decltype(&xmlSAX2GetParameterEntity) getParameterEntity;
};

// Every external resource is refused, whoever asks for it: an external entity
// reached through another entity, the external subset, an included document, any
// scheme. The parser is never given a file or a stream to open, so a name that
// points at a device or a pipe cannot hold a load up, and nothing outside the
// master program is ever read.
xmlParserInputPtr RefuseExternalResource(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

#if defined(_WIN32)
bool Bind(XmlLibrary& lib, std::string&) {
  lib = {&xmlInitParser,         &xmlCleanupParser,   &xmlSetExternalEntityLoader, &xmlCreateMemoryParserCtxt,
         &xmlFreeParserCtxt,     &xmlCtxtUseOptions,  &xmlSwitchEncoding,          &xmlParseDocument,
         &xmlStopParser,         &xmlFreeDoc,         &xmlSAXVersion,              &xmlSAX2GetLineNumber,
         &xmlSAX2GetColumnNumber, &xmlSAX2InternalSubset, &xmlSAX2GetEntity,       &xmlSAX2GetParameterEntity};
  return true;
}
#else
constexpr char kLibraryName[] = "libxml2.so.2";

template <typename F>
bool Symbol(void* handle, const char* name, F& f, std::string& why) {
  f = reinterpret_cast<F>(dlsym(handle, name));
  if (f) return true;
  why = std::string("the XML library ") + kLibraryName + " has no " + name;
  return false;
}

// Opened once and kept for the life of the process: documents loaded earlier hold
// nothing of it, but its per-thread state must outlive every thread that used it.
bool Bind(XmlLibrary& lib, std::string& why) {
  void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    why = std::string("the XML library ") + kLibraryName + " could not be loaded: " + (error ? error : "unknown error");
    return false;
  }
  const bool bound = Symbol(handle, "xmlInitParser", lib.initParser, why) &&
                     Symbol(handle, "xmlCleanupParser", lib.cleanupParser, why) &&
                     Symbol(handle, "xmlSetExternalEntityLoader", lib.setExternalEntityLoader, why) &&
                     Symbol(handle, "xmlCreateMemoryParserCtxt", lib.createMemoryParserCtxt, why) &&
                     Symbol(handle, "xmlFreeParserCtxt", lib.freeParserCtxt, why) &&
                     Symbol(handle, "xmlCtxtUseOptions", lib.ctxtUseOptions, why) &&
                     Symbol(handle, "xmlSwitchEncoding", lib.switchEncoding, why) &&
                     Symbol(handle, "xmlParseDocument", lib.parseDocument, why) &&
                     Symbol(handle, "xmlStopParser", lib.stopParser, why) &&
                     Symbol(handle, "xmlFreeDoc", lib.freeDoc, why) &&
                     Symbol(handle, "xmlSAXVersion", lib.saxVersion, why) &&
                     Symbol(handle, "xmlSAX2GetLineNumber", lib.getLineNumber, why) &&
                     Symbol(handle, "xmlSAX2GetColumnNumber", lib.getColumnNumber, why) &&
                     Symbol(handle, "xmlSAX2InternalSubset", lib.internalSubset, why) &&
                     Symbol(handle, "xmlSAX2GetEntity", lib.getEntity, why) &&
                     Symbol(handle, "xmlSAX2GetParameterEntity", lib.getParameterEntity, why);
  if (!bound) dlclose(handle);
  return bound;
}
#endif

struct LoadedLibrary {
  XmlLibrary lib{};
  bool ready = false;
  std::string why;  // why it is not ready
};

LoadedLibrary& LibraryState() {
  static LoadedLibrary state;
  return state;
}

// The library, bound and initialised with the refusing loader in place; null, with
// the reason in `why`, when it cannot be had.
const XmlLibrary* Library(std::string& why) {
  static std::once_flag once;
  LoadedLibrary& state = LibraryState();
  std::call_once(once, [&state] {
    if (!Bind(state.lib, state.why)) return;
    state.lib.initParser();
    state.lib.setExternalEntityLoader(&RefuseExternalResource);
    state.ready = true;
  });
  if (!state.ready) {
    why = state.why;
    return nullptr;
  }
  return &state.lib;
}

const char* Text(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// The end of the document type declaration that starts at `start` (just past its
// '>'). The parser has found it well-formed, so literals, comments and processing
// instructions are all that can hold a ']' or '>' that does not close it.
std::size_t DoctypeEnd(const char* text, std::size_t size, std::size_t start) {
  bool subset = false;
  for (std::size_t i = start + 9; i < size; ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const char* close = static_cast<const char*>(std::memchr(text + i + 1, c, size - i - 1));
      if (!close) return size;
      i = static_cast<std::size_t>(close - text);
    } else if (subset && c == '<' && i + 3 < size && std::memcmp(text + i, "<!--", 4) == 0) {
      const char* close = std::strstr(text + i + 4, "-->");
      if (!close) return size;
      i = static_cast<std::size_t>(close - text) + 2;
    } else if (subset && c == '<' && i + 1 < size && text[i + 1] == '?') {
      const char* close = std::strstr(text + i + 2, "?>");
      if (!close) return size;
      i = static_cast<std::size_t>(close - text) + 1;
    } else if (c == '[') {
      subset = true;
    } else if (c == ']') {
      subset = false;
    } else if (c == '>' && !subset) {
      return i + 1;
    }
  }
  return size;
}

const char kNotRead[] = "', which is declared nowhere the compiler reads (external declarations are never read)";

// A handler of Builder wrapped so that no exception leaves it (Builder::Safe).
#define QEL_SAFE(handler) &Safe<decltype(&Builder::handler), &Builder::handler>::Call

class Builder {
 public:
  Builder(const DecodedText& text, std::size_t doctypeOffset, pugi::xml_document& doc)
      : text_(text), doctypeOffset_(doctypeOffset), doc_(doc), current_(doc),
        limit_(std::max(kMinExpansionBytes, kMaxExpansionFactor * text.size)) {}

  bool Run(std::string& reason) {
    std::string unavailable;
    lib_ = Library(unavailable);
    if (!lib_) {
      reason = WithPosition("Document type declarations cannot be read: " + unavailable, text_.data, text_.size,
                            doctypeOffset_);
      return false;
    }

    CopyDeclaration();

    if (text_.size > static_cast<std::size_t>(INT_MAX)) {
      reason = WithPosition("Document too large for a document type declaration", text_.data, text_.size, 0);
      return false;
    }
    xmlParserCtxtPtr ctxt = lib_->createMemoryParserCtxt(text_.data, static_cast<int>(text_.size));
    if (!ctxt) throw std::bad_alloc();
    ctxt_ = ctxt;
    xmlSAXHandler sax;
    FillHandlers(*lib_, sax);
    std::memcpy(ctxt->sax, &sax, sizeof sax);
    ctxt->_private = this;
    // Entities expanded, attribute defaults supplied; no network; the text is UTF-8
    // already, whatever the declaration says.
    lib_->ctxtUseOptions(ctxt, XML_PARSE_NOENT | XML_PARSE_DTDATTR | XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
    lib_->switchEncoding(ctxt, XML_CHAR_ENCODING_UTF8);

    lib_->parseDocument(ctxt);
    bool wellFormed = ctxt->wellFormed && fault_.empty();
    if (fault_.empty()) fault_ = !parserFatal_.empty() ? parserFatal_ : parserError_;
    if (fault_.empty()) fault_ = "Not well-formed (line 1, column 1)";
    if (ctxt->myDoc) lib_->freeDoc(ctxt->myDoc);
    ctxt->myDoc = nullptr;
    lib_->freeParserCtxt(ctxt);
    ctxt_ = nullptr;
    if (outOfMemory_) throw std::bad_alloc();
    // The parser takes a NUL byte for the end of the text and lets through whatever
    // follows it; no XML document holds one.
    if (wellFormed) {
      if (const void* nul = std::memchr(text_.data, 0, text_.size)) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(nul) - text_.data);
        fault_ = WithPosition("Character U+0000 is not allowed in XML", text_.data, text_.size, at);
        wellFormed = false;
      }
    }
    if (!wellFormed) {
      reason = fault_;
      return false;
    }
    return true;
  }

 private:
  // The document's own XML declaration, which the parser reports to no handler.
  void CopyDeclaration() {
    XmlDeclaration decl;
    if (ReadXmlDeclaration(text_.data, text_.size, text_.size >= 3 && std::memcmp(text_.data, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0,
                           decl)) {
      pugi::xml_node node = doc_.append_child(pugi::node_declaration);
      Made(node.set_name("xml") && node.append_attribute("version").set_value(decl.version.c_str()));
      if (!decl.encoding.empty()) Made(node.append_attribute("encoding").set_value(decl.encoding.c_str()));
      if (!decl.standalone.empty()) Made(node.append_attribute("standalone").set_value(decl.standalone.c_str()));
    }
  }

  // Every event of the parser comes to this builder; the declaration handlers keep
  // their default work.
  static void FillHandlers(const XmlLibrary& lib, xmlSAXHandler& sax) {
    std::memset(&sax, 0, sizeof sax);
    lib.saxVersion(&sax, 2);
    sax.startElementNs = QEL_SAFE(OnStart);
    sax.endElementNs = QEL_SAFE(OnEnd);
    sax.startElement = nullptr;
    sax.endElement = nullptr;
    sax.characters = QEL_SAFE(OnText);
    sax.ignorableWhitespace = QEL_SAFE(OnText);
    sax.cdataBlock = QEL_SAFE(OnCData);
    sax.comment = QEL_SAFE(OnComment);
    sax.processingInstruction = QEL_SAFE(OnPi);
    sax.reference = QEL_SAFE(OnReference);
    sax.internalSubset = QEL_SAFE(OnInternalSubset);
    sax.externalSubset = &Builder::OnExternalSubset;
    sax.getEntity = QEL_SAFE(OnGetEntity);
    sax.getParameterEntity = QEL_SAFE(OnGetParameterEntity);
    sax.resolveEntity = &Builder::OnResolveEntity;
    sax.serror = QEL_SAFE(OnError);
    sax.warning = nullptr;
    sax.error = nullptr;
    sax.fatalError = nullptr;
  }

  const DecodedText& text_;
  const std::size_t doctypeOffset_;
  pugi::xml_document& doc_;
  pugi::xml_node current_;
  const XmlLibrary* lib_ = nullptr;
  xmlParserCtxtPtr ctxt_ = nullptr;    // the document's parser
  xmlParserCtxtPtr active_ = nullptr;  // the one that gave the latest event (an entity's, inside one)
  std::size_t depth_ = 0;  // open elements
  std::string pending_;    // text not yet put in a node
  std::string name_;
  std::size_t produced_ = 0;  // bytes of text and attribute values, entities expanded
  const std::size_t limit_;
  bool outOfMemory_ = false;
  std::string fault_;        // our own refusal, which stops the parse
  std::string parserFatal_;  // the parser's first fatal error
  std::string parserError_;  // its first error of any level

  // The builder behind a parser: the document's, or the one the parser makes for the
  // content of an entity, which shares the document's handlers and private pointer.
  static Builder& Self(void* ctx) {
    xmlParserCtxtPtr parser = static_cast<xmlParserCtxtPtr>(ctx);
    Builder& b = *static_cast<Builder*>(parser->_private);
    b.active_ = parser;
    return b;
  }

  // Stops the parse: the document's parser and, when the event came from inside an
  // entity, that entity's parser too, which would otherwise read the rest of the
  // entity before the document's parser looks again.
  void Stop() {
    if (active_ && active_ != ctxt_) lib_->stopParser(active_);
    lib_->stopParser(ctxt_);
  }

  // No exception may cross the parser's C frames: a handler that runs out of memory
  // stops the parse, and Run throws once the parser is freed.
  template <typename F, F f>
  struct Safe;
  template <typename R, typename... A, R (*f)(void*, A...)>
  struct Safe<R (*)(void*, A...), f> {
    static R Call(void* ctx, A... a) {
      try {
        return f(ctx, a...);
      } catch (...) {
        Builder& b = Self(ctx);
        b.outOfMemory_ = true;
        b.Stop();
        return R();
      }
    }
  };

  // A node the library could not make (it reports that with an empty handle).
  static void Made(bool made) {
    if (!made) throw std::bad_alloc();
  }

  std::string Position() const {
    const int line = lib_->getLineNumber(ctxt_);
    const int column = lib_->getColumnNumber(ctxt_);
    return " (line " + std::to_string(std::max(line, 1)) + ", column " + std::to_string(std::max(column, 1)) + ")";
  }

  // Records the first fault with the parser's position and stops the parse.
  void Fault(const std::string& why) {
    if (fault_.empty()) fault_ = why + Position();
    Stop();
  }

  bool Stopped() const { return !fault_.empty(); }

  // Every node counts with what it takes to write it out (its markup, its name, its
  // text), so that entities that expand into many small nodes (empty elements,
  // comments, processing instructions) meet the bound as surely as long texts do.
  static constexpr std::size_t kElementMarkup = 3;    // "<", "/>"
  static constexpr std::size_t kAttributeMarkup = 4;  // " ", "=", two quotes
  static constexpr std::size_t kCDataMarkup = 12;     // "<![CDATA[", "]]>"
  static constexpr std::size_t kCommentMarkup = 7;    // "<!--", "-->"
  static constexpr std::size_t kPiMarkup = 5;         // "<?", " ", "?>"

  bool Grow(std::size_t bytes) {
    produced_ += bytes;
    if (produced_ <= limit_) return true;
    Fault("Entity expansion refused: the document would grow beyond " + std::to_string(kMaxExpansionFactor) +
          " times its size");
    return false;
  }

  bool DepthAllows() {
    if (depth_ + 1 <= kMaxElementDepth) return true;
    Fault("Elements nested more than " + std::to_string(kMaxElementDepth) + " levels deep");
    return false;
  }

  bool Flush() {
    if (Stopped()) return false;
    if (pending_.empty()) return true;
    if (!DepthAllows()) return false;
    Made(current_.append_child(pugi::node_pcdata).set_value(pending_.c_str()));
    pending_.clear();
    return true;
  }

  const char* QualifiedName(const xmlChar* prefix, const xmlChar* local) {
    if (!prefix) return Text(local);
    name_.assign(Text(prefix)).append(":").append(Text(local));
    return name_.c_str();
  }

  static void OnInternalSubset(void* ctx, const xmlChar* name, const xmlChar* externalId, const xmlChar* systemId) {
    Builder& b = Self(ctx);
    // The declaration as written, as the XML library keeps it: what follows
    // "<!DOCTYPE" and its white space, up to the closing '>'.
    std::size_t end = DoctypeEnd(b.text_.data, b.text_.size, b.doctypeOffset_);
    std::size_t begin = std::min(b.doctypeOffset_ + 9, end);
    while (begin < end && std::strchr(" \t\r\n", b.text_.data[begin])) ++begin;
    if (end > begin && b.text_.data[end - 1] == '>') --end;
    Made(b.doc_.append_child(pugi::node_doctype).set_value(std::string(b.text_.data + begin, end - begin).c_str()));
    b.lib_->internalSubset(ctx, name, externalId, systemId);
  }

  static void OnExternalSubset(void*, const xmlChar*, const xmlChar*, const xmlChar*) {
    // Never read: the declarations the document depends on must be in it.
  }

  static xmlEntityPtr OnGetEntity(void* ctx, const xmlChar* name) {
    Builder& b = Self(ctx);
    if (b.Stopped()) {
      b.Stop();  // a reference after the fault: nothing more is expanded
      return nullptr;
    }
    xmlEntityPtr entity = b.lib_->getEntity(ctx, name);
    if (entity && entity->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY) {
      b.Fault(std::string("Reference to the external entity '") + Text(name) + "', which is never read");
      return nullptr;
    }
    return entity;
  }

  static xmlEntityPtr OnGetParameterEntity(void* ctx, const xmlChar* name) {
    xmlEntityPtr entity = Self(ctx).lib_->getParameterEntity(ctx, name);
    if (entity && entity->etype == XML_EXTERNAL_PARAMETER_ENTITY) return nullptr;  // never read
    return entity;
  }

  static xmlParserInputPtr OnResolveEntity(void*, const xmlChar*, const xmlChar*) { return nullptr; }

  static void OnError(void* ctx, xmlErrorPtr error) {
    if (!ctx || !error) return;
    Builder& b = Self(ctx);
    if (error->domain == XML_FROM_NAMESPACE || error->domain == XML_FROM_VALID || error->domain == XML_FROM_DTD)
      return;  // the document is read without namespaces and without validation
    const bool undeclared = error->code == XML_WAR_UNDECLARED_ENTITY;
    if (error->level < XML_ERR_ERROR && !undeclared) return;
    if (undeclared && error->message && std::strncmp(error->message, "PEReference", 11) == 0) return;
    if (!b.fault_.empty() || !b.parserFatal_.empty()) return;
    std::string message = error->message ? error->message : "Not well-formed";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    if (undeclared && error->str1) message = std::string("Reference to entity '") + error->str1 + kNotRead;
    // The parser's own nesting limit, stricter than the fast road's.
    if (message.rfind("Excessive depth in document: ", 0) == 0)
      message = "Elements nested more than " + std::to_string(std::atoi(message.c_str() + 29)) + " levels deep";
    // A character XML does not allow, in the words the other road uses.
    if (error->code == XML_ERR_INVALID_CHAR && message.rfind("Char 0x", 0) == 0 &&
        message.find(" out of allowed range") != std::string::npos) {
      const unsigned long code = std::strtoul(message.c_str() + 7, nullptr, 16);
      char text[16];
      std::snprintf(text, sizeof text, "U+%04lX", code);
      message = std::string("Character ") + text + " is not allowed in XML";
    }
    // The parser's bound on expansion speaks of loops whatever the cause.
    if (error->code == XML_ERR_ENTITY_LOOP)
      message = "Entity expansion refused: the entities refer to each other in a loop or expand beyond bounds";
    if (!message.empty()) message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
    message += " (line " + std::to_string(std::max(error->line, 1)) + ", column " +
               std::to_string(std::max(error->int2, 1)) + ")";
    if (undeclared) {
      b.fault_ = message;
      b.Stop();
    } else if (error->level == XML_ERR_FATAL) {
      b.parserFatal_ = message;
    } else if (b.parserError_.empty()) {
      b.parserError_ = message;
    }
  }

  static void OnStart(void* ctx, const xmlChar* local, const xmlChar* prefix, const xmlChar*, int namespaces,
                      const xmlChar** declarations, int attributes, int, const xmlChar** values) {
    Builder& b = Self(ctx);
    if (!b.Flush() || !b.DepthAllows()) return;
    const char* name = b.QualifiedName(prefix, local);
    if (!b.Grow(std::strlen(name) + kElementMarkup)) return;
    pugi::xml_node element = (b.depth_ ? b.current_ : pugi::xml_node(b.doc_)).append_child(pugi::node_element);
    Made(element.set_name(name));
    // Namespace declarations are attributes like any other here; the parser reports
    // them apart, so they come first.
    for (int i = 0; i < namespaces; ++i) {
      const xmlChar* declared = declarations[2 * i];
      const xmlChar* uri = declarations[2 * i + 1];
      const std::string name = declared ? std::string("xmlns:") + Text(declared) : std::string("xmlns");
      const char* value = uri ? Text(uri) : "";
      if (!b.Grow(name.size() + std::strlen(value) + kAttributeMarkup)) return;
      Made(element.append_attribute(name.c_str()).set_value(value));
    }
    for (int i = 0; i < attributes; ++i) {
      const xmlChar** a = values + 5 * i;  // local name, prefix, URI, value, end
      const std::size_t length = static_cast<std::size_t>(a[4] - a[3]);
      const char* attribute = b.QualifiedName(a[1], a[0]);
      if (!b.Grow(std::strlen(attribute) + length + kAttributeMarkup)) return;
      Made(element.append_attribute(attribute).set_value(std::string(Text(a[3]), length).c_str()));
    }
    b.current_ = element;
    ++b.depth_;
  }

  static void OnEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    Builder& b = Self(ctx);
    if (!b.Flush()) return;
    --b.depth_;
    b.current_ = b.current_.parent();
  }

  static void OnText(void* ctx, const xmlChar* s, int length) {
    Builder& b = Self(ctx);
    if (b.Stopped() || b.depth_ == 0 || !b.Grow(static_cast<std::size_t>(length))) return;
    b.pending_.append(Text(s), static_cast<std::size_t>(length));
  }

  static void OnCData(void* ctx, const xmlChar* s, int length) {
    Builder& b = Self(ctx);
    if (!b.Flush() || !b.DepthAllows() || !b.Grow(static_cast<std::size_t>(length) + kCDataMarkup)) return;
    Made(b.current_.append_child(pugi::node_cdata)
             .set_value(std::string(Text(s), static_cast<std::size_t>(length)).c_str()));
  }

  static void OnComment(void* ctx, const xmlChar* text) {
    Builder& b = Self(ctx);
    if (static_cast<xmlParserCtxtPtr>(ctx)->inSubset) return;  // kept with the declaration as written
    if (!b.Flush() || (b.depth_ && !b.DepthAllows()) || !b.Grow(std::strlen(Text(text)) + kCommentMarkup)) return;
    Made((b.depth_ ? b.current_ : pugi::xml_node(b.doc_)).append_child(pugi::node_comment).set_value(Text(text)));
  }

  static void OnPi(void* ctx, const xmlChar* target, const xmlChar* text) {
    Builder& b = Self(ctx);
    if (static_cast<xmlParserCtxtPtr>(ctx)->inSubset) return;
    if (!b.Flush() || (b.depth_ && !b.DepthAllows())) return;
    if (!b.Grow(std::strlen(Text(target)) + (text ? std::strlen(Text(text)) : 0) + kPiMarkup)) return;
    pugi::xml_node pi = (b.depth_ ? b.current_ : pugi::xml_node(b.doc_)).append_child(pugi::node_pi);
    Made(pi.set_name(Text(target)) && pi.set_value(text ? Text(text) : ""));
  }

  static void OnReference(void* ctx, const xmlChar* name) {
    // Every reference is expanded; one the parser could not expand is refused.
    Self(ctx).Fault(std::string("Reference to entity '") + Text(name) + kNotRead);
  }
};
#undef QEL_SAFE

}  // namespace

bool LoadWithDocumentType(const DecodedText& text, std::size_t doctypeOffset, pugi::xml_document& doc,
                          std::string& reason) {
  Builder builder(text, doctypeOffset, doc);
  return builder.Run(reason);
}

// The parser is linked into this library alone, so nothing else in the process
// still uses what is freed. A library never opened has nothing to free.
void ReleaseDocumentTypeParser() {
  LoadedLibrary& state = LibraryState();
  if (state.ready) state.lib.cleanupParser();
}

}  // namespace qel
