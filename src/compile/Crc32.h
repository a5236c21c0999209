// The CRC-32 that stamps a compiled program (the reflected 0xEDB88320 polynomial, as
// in zlib), and the rule for which text of the program it covers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace qel {

uint32_t Crc32(const void* data, std::size_t size, uint32_t crc = 0);
inline uint32_t Crc32(std::string_view text) { return Crc32(text.data(), text.size()); }

// The part of the Editor element's serialisation that the CRC covers: everything
// after the first line feed (so the start tag and its attributes, CRC included, stay
// outside in an indented document) and before the last "<" (the end tag).
std::string_view CrcText(std::string_view serialisedEditor);

// The CRC of a program's Editor element, computed exactly as a compile stamps it.
uint32_t ComputeProgramCrc(const pugi::xml_node& editor);

}  // namespace qel
