// The CRC-32 that stamps a compiled program (the reflected 0xEDB88320 polynomial, as
// in zlib), and the rule for which text of the program it covers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace qel {

// `crc` is the CRC of the bytes before these, so a text may be taken piece by piece.
uint32_t Crc32(const void* data, std::size_t size, uint32_t crc = 0);
inline uint32_t Crc32(std::string_view text) { return Crc32(text.data(), text.size()); }

// The part of the Editor element's serialisation that the CRC covers: everything
// after the first line feed (so the start tag and its attributes, CRC included, stay
// outside in an indented document) and before the last "<" (the end tag).
std::string_view CrcText(std::string_view serialisedEditor);

// The CRC of a text that arrives piece by piece, up to its last "<" (the last "<"
// seen so far, until the text ends).
class CrcUpToLastOpen {
 public:
  void Add(const char* data, std::size_t size);
  uint32_t Value() const { return m_SawOpen ? m_AtLastOpen : m_Running; }

 private:
  uint32_t m_Running = 0;
  uint32_t m_AtLastOpen = 0;
  bool m_SawOpen = false;
};

// The CRC of the CRC text of an Editor serialisation printed into it, without holding
// the text.
class CrcTextWriter final : public pugi::xml_writer {
 public:
  void write(const void* data, std::size_t size) override;
  uint32_t Crc() const { return m_LineFeedSeen ? m_AfterLineFeed.Value() : m_Whole.Value(); }

 private:
  bool m_LineFeedSeen = false;
  CrcUpToLastOpen m_Whole;  // the rule's answer for a serialisation without a line feed
  CrcUpToLastOpen m_AfterLineFeed;
};

// The CRC of a program's Editor element, computed exactly as a compile stamps it; in
// a document to be saved in `encoding`, over the text a reader of that file finds.
uint32_t ComputeProgramCrc(const pugi::xml_node& editor, pugi::xml_encoding encoding = pugi::encoding_utf8);

}  // namespace qel
