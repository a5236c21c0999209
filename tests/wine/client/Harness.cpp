/*
 * Counts pass and fail results for a test run and supplies the string, SAFEARRAY and file
 * conversions the tests use. CheckHr formats its codes and goes through Check, which updates the
 * counters and prints failures under the name last given to BeginGroup. Text is UTF-8 inside the
 * tests and becomes UTF-16 where it meets COM or a file path. The counters and group name are
 * plain globals, so checks need to run on one thread at a time.
 */
#include "Harness.h"

#include <cstdio>
#include <iostream>

namespace client {

namespace {
int g_Passed = 0;
int g_Failed = 0;
const char* g_Group = "";
}  // namespace

bool Check(bool condition, const std::string& what, const std::string& detail) {
  if (condition) {
    ++g_Passed;
    return true;
  }
  ++g_Failed;
  std::printf("FAILED [%s] %s%s%s\n", g_Group, what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stdout);
  return false;
}

// The match is exact: S_FALSE does not pass for S_OK, although both are success codes.
bool CheckHr(HRESULT actual, HRESULT expected, const std::string& what) {
  return Check(actual == expected, what, "result " + Hex(actual) + ", expected " + Hex(expected));
}

void BeginGroup(const char* name) {
  // Keeps the pointer, not a copy, so the name must outlive every check in the group; a string
  // literal does.
  g_Group = name;
  std::printf("-- %s\n", name);
  std::fflush(stdout);
}

int Passed() { return g_Passed; }
int Failed() { return g_Failed; }

std::string Hex(HRESULT hr) {
  char text[16];
  // The step through ULONG drops sign extension where long is 64 bits: E_NOTIMPL prints as
  // 0x80004001, not with eight leading F digits.
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<ULONG>(hr)));
  return text;
}

std::string Utf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return std::string();
  // The first call only measures. With an explicit length no terminator is counted and embedded
  // NULs survive; one U+00E9 gives 2 bytes.
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], bytes, nullptr, nullptr);
  return out;
}

std::string Utf8(const std::wstring& text) { return Utf8(text.data(), text.size()); }
std::string FromBstr(BSTR text) { return text ? Utf8(text, SysStringLen(text)) : std::string(); }

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  int chars = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(chars), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], chars);
  return out;
}

SAFEARRAY* MakeList(const std::vector<std::string>& items, LONG lowerBound) {
  SAFEARRAYBOUND bound{static_cast<ULONG>(items.size()), lowerBound};
  SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 1, &bound);
  for (std::size_t i = 0; array && i < items.size(); ++i) {
    LONG index = lowerBound + static_cast<LONG>(i);
    Bstr value(items[i]);
    // The array stores its own copy of the string, so value can free its BSTR at the end of each
    // pass.
    SafeArrayPutElement(array, &index, value.Get());
  }
  return array;
}

SAFEARRAY* MakeTable(const std::vector<std::vector<std::string>>& rows, LONG rowLowerBound, LONG columnLowerBound) {
  std::size_t columns = 0;
  // The widest row sets the column count; cells a shorter row lacks stay null BSTRs.
  for (const auto& row : rows) columns = row.size() > columns ? row.size() : columns;
  SAFEARRAYBOUND bounds[2] = {{static_cast<ULONG>(rows.size()), rowLowerBound},
                              {static_cast<ULONG>(columns), columnLowerBound}};
  SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 2, bounds);
  for (std::size_t r = 0; array && r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      LONG index[2] = {rowLowerBound + static_cast<LONG>(r), columnLowerBound + static_cast<LONG>(c)};
      Bstr value(rows[r][c]);
      SafeArrayPutElement(array, index, value.Get());
    }
  }
  return array;
}

bool ReadList(SAFEARRAY* array, std::vector<std::string>& items, LONG* lowerBound) {
  items.clear();
  if (!array || SafeArrayGetDim(array) != 1) return false;
  VARTYPE type = VT_EMPTY;
  if (FAILED(SafeArrayGetVartype(array, &type)) || type != VT_BSTR) return false;
  // An empty array has an upper bound one below its lower, so the loop is skipped and the result
  // is true with no items.
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  if (lowerBound) *lowerBound = lower;
  for (LONG i = lower; i <= upper; ++i) {
    BSTR value = nullptr;
    if (FAILED(SafeArrayGetElement(array, &i, &value))) return false;
    items.push_back(FromBstr(value));
    // SafeArrayGetElement hands back a copy that the caller must free.
    SysFreeString(value);
  }
  return true;
}

bool ReadFileBytes(const std::string& path, std::string& bytes) {
  bytes.clear();
  FILE* file = _wfopen(Wide(path).c_str(), L"rb");
  if (!file) return false;
  char buffer[1 << 15];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, n);
  // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  FILE* file = _wfopen(Wide(path).c_str(), L"wb");
  if (!file) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Closing comes first so that it happens even after a short write, and a failed final flush also
  // counts as failure.
  return std::fclose(file) == 0 && ok;
}

std::string FirstDifference(const std::string& expected, const std::string& actual) {
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  // Searching from at - 1 keeps a newline at the difference itself as the end of the line: for
  // "ab\n" against "abc", at is 2 and the lines shown are "ab" and "abc".
  std::size_t lineStart = expected.rfind('\n', at == 0 ? 0 : at - 1);
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  auto line = [&](const std::string& text) {
    std::size_t end = text.find('\n', lineStart);
    return lineStart >= text.size() ? std::string("<end>") : text.substr(lineStart, end == std::string::npos ? std::string::npos : end - lineStart);
  };
  return "at byte " + std::to_string(at) + ": expected \"" + line(expected) + "\", got \"" + line(actual) + "\"";
}

}  // namespace client
