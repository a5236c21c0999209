#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "document/DocumentIO.h"

namespace qeltest {

namespace fs = std::filesystem;

namespace {

struct TempDirHolder {
  std::string path;
  TempDirHolder() {
    std::string base = (fs::temp_directory_path() / "qeltest-XXXXXX").string();
    std::vector<char> buffer(base.begin(), base.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) std::abort();
    path = buffer.data();
  }
  ~TempDirHolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

const std::string& TempDir() {
  static TempDirHolder holder;
  return holder.path;
}

std::string WriteTempFile(const std::string& name, const std::string& content) {
  fs::path path = fs::path(TempDir()) / name;
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return path.string();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool FileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

std::unique_ptr<qel::CQELCompilerBase> LoadSession(const std::string& xml, int32_t logLevel,
                                                   const std::string& fileName) {
  auto session = std::make_unique<qel::CQELCompilerBase>();
  session->m_LogLevel = logLevel;
  std::string path = WriteTempFile(fileName, xml);
  HRESULT hr = session->SetQELFileName(path);
  EXPECT_EQ(hr, S_OK) << session->m_Log;
  return session;
}

std::vector<std::string> LogLines(const qel::CQELCompilerBase& session) {
  std::vector<std::string> lines;
  const std::string& log = session.m_Log;
  std::size_t start = 0;
  while (start < log.size()) {
    std::size_t end = log.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(log.substr(start));
      break;
    }
    lines.push_back(log.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

bool LogContains(const qel::CQELCompilerBase& session, const std::string& line) {
  for (const std::string& l : LogLines(session))
    if (l == line) return true;
  return false;
}

std::string Xml(const pugi::xml_node& node) { return qel::SerializeNode(node); }

pugi::xml_node Select(qel::CQELCompilerBase& session, const char* path) {
  return session.SelectSingleNode(session.Root(), path);
}

}  // namespace qeltest
