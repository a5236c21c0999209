// Reading the program document faithfully (the load itself: ProgramDocument.h; the
// save: DocumentSave.h).
//
// The output is the master program edited in place, so the document must come back
// as it went in: comments, processing instructions, the declaration, CDATA sections
// and whitespace text survive, and the file is written in the encoding it was read in.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include "document/SourceLines.h"
#include "document/WellFormed.h"
#include "qel/platform.h"

namespace qel {

// The parse options every load uses: whitespace kept, nothing external resolved.
unsigned int DocumentParseOptions();

// Turns every carriage return in the CDATA sections, comments, processing
// instructions and document type declaration of `root` and below into what a reader
// of the saved file will find: "\r\n" and a lone "\r" become "\n". No character
// reference may stand there, so without this a section that holds a carriage return
// would read back differently and the CRC stamped over it would not verify. Text and
// attribute values keep theirs: the writer puts them as "&#13;", as they were read.
void NormalizeLineBreaks(pugi::xml_node root);

// Makes `to` a copy of `from`. The XML library answers an allocation that fails
// during a copy by leaving that part out, silently: a copy that met one throws
// std::bad_alloc (leaving `to` empty) instead of passing for the whole document.
void CopyDocument(const pugi::xml_document& from, pugi::xml_document& to);

}  // namespace qel
