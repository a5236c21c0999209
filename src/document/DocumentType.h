// Loading a document that has a document type declaration.
//
// Its internal subset may declare entities and attribute defaults that change what
// the document says, so such a document is parsed by a conformant XML parser that
// applies them: general entities expanded in text and attribute values, nested ones
// included, defaults supplied, attribute values normalised by their declared types.
// Nothing external is ever read, neither the external subset nor an external entity;
// a document that needs what was not read is refused, and so is an expansion beyond
// a fixed multiple of the document's size. The document model is built from what the
// parser reports; the declaration itself is kept as written.
#pragma once

#include <string>

#include <pugixml.hpp>

#include "document/WellFormed.h"

namespace qel {

// How much larger than the document its text and attribute values may become when
// the entities are expanded (and at least kMinExpansionBytes).
inline constexpr std::size_t kMaxExpansionFactor = 16;
inline constexpr std::size_t kMinExpansionBytes = std::size_t(1) << 20;

// Builds `doc` from `text`, whose document type declaration starts at `doctypeOffset`.
// On failure `fault` says why, placed at its line and column.
bool LoadWithDocumentType(const DecodedText& text, std::size_t doctypeOffset, pugi::xml_document& doc,
                          LoadFault& fault);

// Frees what the parser keeps for the process and for each thread that loaded such a
// document. Only for a library that is being unloaded: no load may run or follow.
void ReleaseDocumentTypeParser();

}  // namespace qel
