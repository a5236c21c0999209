/*
 * Reads a floating-pin table and stops at the first fault found. ReadPinTable has the text split
 * into rows, turns a CSV failure into a PinTableError and hands the rows to CheckPinRows, which
 * applies CheckRow to them in order. CheckRow tries the specific faults before the plain field
 * count, so that a header or a wrong separator gets a message saying what to change.
 * RefusePinTable prints such an error with its file and line and ends the command.
 */
#include "PinTable.h"

#include <cctype>
#include <cstdio>

#include "CheckCommand.h"
#include "Common.h"
#include "Csv.h"
#include "Diagnostics.h"

namespace qelc {

namespace {

constexpr const char* kRowShape = "a row must hold four fields separated by commas: phase (or feature code), wire, "
                                  "fixture, pin";

// The offset of the first byte that does not belong to well-formed UTF-8, or npos.
std::size_t InvalidUtf8At(const std::string& text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n;) {
    // The lead byte decides the length and, for some values, a narrower range for the second byte.
    // Continuation bytes, 0xC0, 0xC1 and values above 0xF4 cannot lead and are refused at once.
    const unsigned char b = bytes[i];
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (b < 0x80) length = 1;
    else if (b >= 0xC2 && b <= 0xDF) length = 2;
    else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;   // no overlong forms
      if (b == 0xED) high = 0x9F;  // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return i;
    }
    // A sequence cut off by the end of the text is reported at its lead byte. So is one with a
    // wrong later byte: for C3 28 the result is the offset of C3.
    if (i + length > n) return i;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = bytes[i + k];
      if (k == 1 ? (next < low || next > high) : (next < 0x80 || next > 0xBF)) return i;
    }
    i += length;
  }
  return std::string::npos;
}

std::string Lower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 0x7F can be in a plain char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  // A non-blank character exists here, so the second search succeeds. For " a b " the ends are 1
  // and 3, giving 3 characters: "a b".
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The fields as the user wrote them, for the message: 'a', 'b' and 'c'.
std::string Shown(const std::vector<std::string>& cells) {
  std::string shown;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) shown += i + 1 == cells.size() ? " and " : ", ";
    shown += "'" + cells[i] + "'";
  }
  return shown;
}

// Returns for a row of acceptable shape and throws PinTableError otherwise. Encoding comes first,
// because the later messages quote the cells.
void CheckRow(const qel::CheckTableRow& row, bool first) {
  const std::vector<std::string>& cells = row.cells;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::size_t bad = InvalidUtf8At(cells[i]);
    if (bad == std::string::npos) continue;
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(cells[i][bad])));
    throw PinTableError(row.line, "field " + std::to_string(i + 1) + " is not valid UTF-8 (byte " + byte +
                                      " at byte " + std::to_string(bad + 1) +
                                      " of the field): save the table as UTF-8 text");
  }
  // An empty line: the compile passes such a row over.
  if (cells.size() == 1 && Trimmed(cells[0]).empty()) return;
  // Only the first row can be a header, and all four names must match, ignoring case and outer
  // blanks. A data row whose first cell merely reads "phase" passes.
  if (first && cells.size() == 4) {
    const std::string key = Lower(Trimmed(cells[0]));
    if ((key == "phase" || key == "feature") && Lower(Trimmed(cells[1])) == "wire" &&
        Lower(Trimmed(cells[2])) == "fixture" && Lower(Trimmed(cells[3])) == "pin")
      throw PinTableError(row.line, "the first row is a header (" + Shown(cells) +
                                        "); the table has none: every row is phase (or feature code), wire, "
                                        "fixture, pin, so remove the header row");
  }
  if (cells.size() == 4) return;
  // Reached only with a wrong field count, so a semicolon inside a field of a four-field row is
  // accepted. A line "A;B;C;D" arrives as one cell and gets the separator message instead of "1
  // field".
  for (const char* separator : {";", "\t"}) {
    for (const std::string& cell : cells) {
      if (cell.find(separator) == std::string::npos) continue;
      throw PinTableError(row.line, std::string("the fields are separated by ") +
                                        (*separator == ';' ? "';'" : "tabs") + ", not commas; " + kRowShape);
    }
  }
  throw PinTableError(row.line, "the row has " + std::to_string(cells.size()) +
                                    (cells.size() == 1 ? " field (" : " fields (") + Shown(cells) + "); " +
                                    kRowShape);
}

}  // namespace

std::vector<qel::CheckTableRow> ReadPinTable(std::string_view text) {
  std::vector<qel::CheckTableRow> rows;
  try {
    rows = ReadTableRows(text);
  } catch (const CsvError& e) {
    // The reader's own text starts with "line N: ".
    std::string what = e.what();
    const std::size_t colon = what.find(": ");
    throw PinTableError(e.Line(), colon == std::string::npos ? what : what.substr(colon + 2));
  }
  CheckPinRows(rows);
  return rows;
}

void CheckPinRows(const std::vector<qel::CheckTableRow>& rows) {
  // "First" goes by position in the list, not by line number.
  for (std::size_t i = 0; i < rows.size(); ++i) CheckRow(rows[i], i == 0);
}

void RefusePinTable(const std::string& file, const PinTableError& error) {
  PrintLineError(file, error.Line(), error.what());
  Exit(kExitUsage);
}

}  // namespace qelc
