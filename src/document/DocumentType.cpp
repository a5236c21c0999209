#include "document/DocumentType.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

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
  decltype(&xmlSAX2AttributeDecl) attributeDecl;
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
         &xmlSAX2GetColumnNumber, &xmlSAX2InternalSubset, &xmlSAX2GetEntity,       &xmlSAX2GetParameterEntity,
         &xmlSAX2AttributeDecl};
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
                     Symbol(handle, "xmlSAX2GetParameterEntity", lib.getParameterEntity, why) &&
                     Symbol(handle, "xmlSAX2AttributeDecl", lib.attributeDecl, why);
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

  bool Run(LoadFault& fault) {
    std::string unavailable;
    lib_ = Library(unavailable);
    if (!lib_) {
      fault = {"Document type declarations cannot be read: " + unavailable, doctypeOffset_};
      Place(fault, text_.data, text_.size);
      return false;
    }

    CopyDeclaration();

    if (text_.size > static_cast<std::size_t>(INT_MAX)) {
      fault = {"Document too large for a document type declaration", 0};
      Place(fault, text_.data, text_.size);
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
    bool wellFormed = ctxt->wellFormed && !Stopped();
    if (!Stopped()) fault_ = parserFatal_.line ? parserFatal_ : parserError_;
    if (!Stopped()) fault_ = {"Not well-formed", 0, 1, 1};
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
        fault_ = {"Character U+0000 is not allowed in XML", at};
        Place(fault_, text_.data, text_.size);
        wellFormed = false;
      }
    }
    if (!wellFormed) {
      fault = fault_;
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
    // Without namespaces, as the other road reads: the SAX1 element events. Names
    // are names, colons and all; an attribute named xmlns:p is an attribute.
    sax.startElementNs = nullptr;
    sax.endElementNs = nullptr;
    sax.startElement = QEL_SAFE(OnStart);
    sax.endElement = QEL_SAFE(OnEnd);
    sax.attributeDecl = QEL_SAFE(OnAttributeDecl);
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
    // A handler marked SAX1: the parser then reads without namespaces. It reports
    // its errors as text to such a handler, but keeps each one as a record in the
    // parser first, which is what is read.
    sax.initialized = 1;
    sax.serror = nullptr;
    sax.warning = &OnErrorText;
    sax.error = &OnErrorText;
    sax.fatalError = &OnErrorText;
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
  std::size_t produced_ = 0;  // bytes of text and attribute values, entities expanded
  const std::size_t limit_;
  bool outOfMemory_ = false;
  LoadFault fault_;        // our own refusal, which stops the parse
  LoadFault parserFatal_;  // the parser's first fatal error
  LoadFault parserError_;  // its first error of any level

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

  // `why` at the parser's position.
  LoadFault AtParser(const std::string& why) const {
    const int line = lib_->getLineNumber(ctxt_);
    const int column = lib_->getColumnNumber(ctxt_);
    return {why, 0, static_cast<std::size_t>(std::max(line, 1)), static_cast<std::size_t>(std::max(column, 1))};
  }

  // Records the first fault with the parser's position and stops the parse.
  void Fault(const std::string& why) {
    if (!Stopped()) fault_ = AtParser(why);
    Stop();
  }

  // Every fault is placed, so a fault that is there has a line.
  bool Stopped() const { return fault_.line != 0; }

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

  static void OnErrorText(void* ctx, const char*, ...) {
    if (!ctx) return;
    try {
      OnError(ctx, &static_cast<xmlParserCtxtPtr>(ctx)->lastError);
    } catch (...) {
      Builder& b = Self(ctx);
      b.outOfMemory_ = true;
      b.Stop();
    }
  }

  static void OnError(void* ctx, xmlErrorPtr error) {
    if (!ctx || !error) return;
    Builder& b = Self(ctx);
    if (error->domain == XML_FROM_NAMESPACE || error->domain == XML_FROM_VALID || error->domain == XML_FROM_DTD)
      return;  // the document is read without namespaces and without validation
    const bool undeclared = error->code == XML_WAR_UNDECLARED_ENTITY;
    if (error->level < XML_ERR_ERROR && !undeclared) return;
    if (undeclared && error->message && std::strncmp(error->message, "PEReference", 11) == 0) return;
    if (b.Stopped() || b.parserFatal_.line) return;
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
    LoadFault fault{message, 0, static_cast<std::size_t>(std::max(error->line, 1)),
                    static_cast<std::size_t>(std::max(error->int2, 1))};
    if (undeclared) {
      b.fault_ = std::move(fault);
      b.Stop();
    } else if (error->level == XML_ERR_FATAL) {
      b.parserFatal_ = std::move(fault);
    } else if (!b.parserError_.line) {
      b.parserError_ = std::move(fault);
    }
  }

  // ---- Attributes ----
  //
  // The element events of this reading give the values with the entities expanded
  // but apply none of the declarations, so the builder keeps the attribute-list
  // declarations itself (the first for an attribute binds) and applies them: values
  // of a type other than CDATA normalised, defaults supplied in declaration order.

  struct DeclaredAttribute {
    std::string element, attribute, value;
    int type = XML_ATTRIBUTE_CDATA;
    bool hasDefault = false;
  };
  std::vector<DeclaredAttribute> declared_;

  const DeclaredAttribute* Declared(std::string_view element, std::string_view attribute) const {
    for (const DeclaredAttribute& d : declared_)
      if (d.element == element && d.attribute == attribute) return &d;
    return nullptr;
  }

  static void OnAttributeDecl(void* ctx, const xmlChar* element, const xmlChar* name, int type, int def,
                              const xmlChar* value, xmlEnumerationPtr tree) {
    Builder& b = Self(ctx);
    // The parser's own record keeps the enumeration, and frees it.
    b.lib_->attributeDecl(ctx, element, name, type, def, value, tree);
    if (b.Declared(Text(element), Text(name))) return;
    DeclaredAttribute d;
    d.element = Text(element);
    d.attribute = Text(name);
    d.type = type;
    d.hasDefault = value && (def == XML_ATTRIBUTE_NONE || def == XML_ATTRIBUTE_FIXED);
    if (d.hasDefault) d.value = Text(value);
    b.declared_.push_back(std::move(d));
  }

  // A value of a type other than CDATA: no space at either end, single spaces between.
  static void CollapseSpaces(std::string& value) {
    std::string collapsed;
    for (char c : value) {
      if (c == ' ' && (collapsed.empty() || collapsed.back() == ' ')) continue;
      collapsed += c;
    }
    if (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    value = std::move(collapsed);
  }

  // The attributes of the start tag the parser has just read, as written in the
  // document (name, quoted value without its quotes): only for a tag of the document
  // itself, not one inside an entity. False when they cannot be found.
  bool WrittenAttributes(std::vector<std::pair<std::string_view, std::string_view>>& out) const {
    if (active_ != ctxt_ || !ctxt_->input || !ctxt_->input->cur || !ctxt_->input->base) return false;
    const std::size_t at = static_cast<std::size_t>(ctxt_->input->consumed) +
                           static_cast<std::size_t>(ctxt_->input->cur - ctxt_->input->base);
    if (at > text_.size) return false;
    // No '<' stands in a start tag after its first character.
    std::size_t i = at;
    while (i > 0 && text_.data[i - 1] != '<') --i;
    if (i == 0) return false;
    const char* p = text_.data + i;
    const char* end = text_.data + at;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (p < end && !space(*p) && *p != '/' && *p != '>') ++p;  // the element's name
    for (;;) {
      while (p < end && space(*p)) ++p;
      if (p >= end || *p == '/' || *p == '>') return true;
      const char* name = p;
      while (p < end && !space(*p) && *p != '=') ++p;
      const std::string_view attribute(name, static_cast<std::size_t>(p - name));
      while (p < end && space(*p)) ++p;
      if (p >= end || *p != '=') return false;
      ++p;
      while (p < end && space(*p)) ++p;
      if (p >= end || (*p != '"' && *p != '\'')) return false;
      const char quote = *p++;
      const char* value = p;
      while (p < end && *p != quote) ++p;
      if (p >= end) return false;
      out.emplace_back(attribute, std::string_view(value, static_cast<std::size_t>(p - value)));
      ++p;
    }
  }

  // Whether a written value refers to an entity other than the predefined ones.
  static bool RefersToAnEntity(std::string_view value) {
    for (std::size_t at = value.find('&'); at != std::string_view::npos; at = value.find('&', at + 1)) {
      const std::string_view rest = value.substr(at + 1);
      if (rest.empty() || rest[0] == '#') continue;
      const std::size_t semicolon = rest.find(';');
      const std::string_view name = rest.substr(0, semicolon);
      if (name != "lt" && name != "gt" && name != "amp" && name != "apos" && name != "quot") return true;
    }
    return false;
  }

  // Attribute-value normalisation as XML gives it: a character reference appends its
  // character, white space appends a space, an entity reference appends its
  // replacement text normalised the same way. The parser expands the entities but
  // turns every white space of the replacement text into a space, also the one a
  // character reference in it names (a tab written "&#38;#9;"), so a value that
  // refers to an entity is read again here. In the document a line break is one
  // character, whatever it is written as.
  bool NormaliseValue(std::string_view raw, bool inDocument, int depth, std::string& out) {
    if (depth > 64) return false;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '\r' && inDocument) {
        if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        out += ' ';
      } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        out += ' ';
      } else if (c != '&') {
        out += c;
      } else {
        const std::size_t semicolon = raw.find(';', i);
        if (semicolon == std::string_view::npos) return false;
        const std::string_view reference = raw.substr(i + 1, semicolon - i - 1);
        i = semicolon;
        if (!reference.empty() && reference[0] == '#') {
          const bool hex = reference.size() > 1 && reference[1] == 'x';
          const std::string digits(reference.substr(hex ? 2 : 1));
          if (digits.empty()) return false;
          char* stop = nullptr;
          const unsigned long code = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
          if (*stop || code > 0x10FFFF) return false;
          AppendUtf8(out, static_cast<std::uint32_t>(code));
          continue;
        }
        if (reference == "lt") out += '<';
        else if (reference == "gt") out += '>';
        else if (reference == "amp") out += '&';
        else if (reference == "apos") out += '\'';
        else if (reference == "quot") out += '"';
        else {
          const std::string name(reference);
          xmlEntityPtr entity = lib_->getEntity(active_, reinterpret_cast<const xmlChar*>(name.c_str()));
          if (!entity || entity->etype != XML_INTERNAL_GENERAL_ENTITY || !entity->content) return false;
          if (!NormaliseValue(Text(entity->content), false, depth + 1, out)) return false;
        }
      }
    }
    return true;
  }

  static void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  bool AddAttribute(pugi::xml_node element, const char* name, std::string value) {
    if (const DeclaredAttribute* d = Declared(element.name(), name); d && d->type != XML_ATTRIBUTE_CDATA)
      CollapseSpaces(value);
    if (!Grow(std::strlen(name) + value.size() + kAttributeMarkup)) return false;
    Made(element.append_attribute(name).set_value(value.c_str()));
    return true;
  }

  static void OnStart(void* ctx, const xmlChar* fullName, const xmlChar** attributes) {
    Builder& b = Self(ctx);
    if (!b.Flush() || !b.DepthAllows()) return;
    const char* name = Text(fullName);
    if (!b.Grow(std::strlen(name) + kElementMarkup)) return;
    pugi::xml_node element = (b.depth_ ? b.current_ : pugi::xml_node(b.doc_)).append_child(pugi::node_element);
    Made(element.set_name(name));
    std::vector<std::pair<std::string_view, std::string_view>> written;
    std::size_t count = 0;
    for (const xmlChar** a = attributes; a && a[0]; a += 2) ++count;
    const bool rereadable = b.WrittenAttributes(written) && written.size() == count;
    for (std::size_t i = 0; i < count; ++i) {
      const char* attribute = Text(attributes[2 * i]);
      std::string value = attributes[2 * i + 1] ? Text(attributes[2 * i + 1]) : "";
      if (rereadable && written[i].first == attribute && RefersToAnEntity(written[i].second)) {
        std::string normalised;
        if (b.NormaliseValue(written[i].second, true, 0, normalised)) value = std::move(normalised);
      }
      if (!b.AddAttribute(element, attribute, std::move(value))) return;
    }
    for (const DeclaredAttribute& d : b.declared_) {
      if (!d.hasDefault || d.element != name || element.attribute(d.attribute.c_str())) continue;
      if (!b.AddAttribute(element, d.attribute.c_str(), d.value)) return;
    }
    b.current_ = element;
    ++b.depth_;
  }

  static void OnEnd(void* ctx, const xmlChar*) {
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
                          LoadFault& fault) {
  Builder builder(text, doctypeOffset, doc);
  return builder.Run(fault);
}

// The parser is linked into this library alone, so nothing else in the process
// still uses what is freed. A library never opened has nothing to free.
void ReleaseDocumentTypeParser() {
  LoadedLibrary& state = LibraryState();
  if (state.ready) state.lib.cleanupParser();
}

}  // namespace qel
