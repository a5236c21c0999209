// A load never opens anything but the master program: not an external entity, be it
// referenced directly or through another entity, in text or in an attribute, not the
// external subset, not a parameter entity, not an included document. Each name here
// is a FIFO: a reader that opened it would wait for a writer, so the test, while it
// waits for the load, keeps asking whether anyone holds the FIFO open for reading,
// and if so notes it and lets the reader go with an empty stream.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "TestSupport.h"
#include "qel/Check.h"
#include "document/DocumentIO.h"
#include "document/ProgramDocument.h"

using namespace qel;

namespace {

struct Hostile {
  const char* name;
  const char* xml;     // "FIFO" stands for the FIFO's path
  const char* reason;  // the refusal; empty when the document loads
};

std::string WithFifo(std::string xml, const std::string& fifo) {
  for (std::size_t at; (at = xml.find("FIFO")) != std::string::npos;) xml.replace(at, 4, fifo);
  return xml;
}

// A FIFO of its own for each case, in the test's temporary directory.
std::string MakeFifo(const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(qeltest::TempDir()) / "external";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / (name + ".fifo")).string();
  std::filesystem::remove(path);
  EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
  return path;
}

// Runs `load` on a thread and waits for it, releasing any reader of `fifo`; gives
// whether one was ever there. The wait is bounded: a load that neither ends nor
// opens the FIFO within it fails the test rather than holding the suite.
template <typename Load>
bool OpenedWhileLoading(const std::string& fifo, Load load, bool& finished) {
  std::future<void> done = std::async(std::launch::async, load);
  bool opened = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) {
      opened = true;
      close(writer);  // the reader sees the end of an empty stream
    }
  }
  finished = done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  if (finished) done.get();
  return opened;
}

class ExternalResource : public ::testing::TestWithParam<Hostile> {};

TEST_P(ExternalResource, IsNeverOpenedByALoad) {
  const std::string fifo = MakeFifo(GetParam().name);
  const std::string xml = WithFifo(GetParam().xml, fifo);
  bool loaded = false;
  std::string reason;
  bool finished = false;
  const bool opened = OpenedWhileLoading(
      fifo,
      [&] {
        ProgramDocument doc;
        loaded = doc.LoadBuffer(xml.data(), xml.size(), reason);
      },
      finished);
  ASSERT_TRUE(finished) << "the load neither ended nor opened the FIFO";
  EXPECT_FALSE(opened) << "the load opened " << fifo;
  if (*GetParam().reason) {
    EXPECT_FALSE(loaded);
    EXPECT_EQ(reason, GetParam().reason);
  } else {
    EXPECT_TRUE(loaded) << reason;
  }
}

// The check reads the master program on a road of its own.
TEST_P(ExternalResource, IsNeverOpenedByACheck) {
  const std::string fifo = MakeFifo(std::string(GetParam().name) + "-check");
  const std::string xml = WithFifo(GetParam().xml, fifo);
  bool finished = false;
  const bool opened = OpenedWhileLoading(
      fifo, [&] { CheckMasterText(xml, CheckRequest{}); }, finished);
  ASSERT_TRUE(finished) << "the check neither ended nor opened the FIFO";
  EXPECT_FALSE(opened) << "the check opened " << fifo;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ExternalResource,
    ::testing::Values(
        Hostile{"ThroughAnEntityInText",
                "<!DOCTYPE Editor [ <!ENTITY e SYSTEM \"file://FIFO\"> <!ENTITY f \"&e;\"> ]>\n<Editor>&f;</Editor>",
                "Reference to the external entity 'e', which is never read (line 2, column 12)"},
        Hostile{"PlainPathThroughAnEntityInText",
                "<!DOCTYPE E [ <!ENTITY e SYSTEM \"FIFO\"> <!ENTITY f \"a&e;b\"> ]>\n<E>&f;</E>",
                "Reference to the external entity 'e', which is never read (line 2, column 7)"},
        Hostile{"DirectlyInText", "<!DOCTYPE E [ <!ENTITY e SYSTEM \"FIFO\"> ]>\n<E>&e;</E>",
                "Reference to the external entity 'e', which is never read (line 2, column 7)"},
        Hostile{"ThroughAnEntityInAnElement",
                "<!DOCTYPE E [ <!ENTITY e SYSTEM \"FIFO\"> <!ENTITY f \"<F>&e;</F>\"> ]>\n<E>&f;</E>",
                "Reference to the external entity 'e', which is never read (line 2, column 7)"},
        Hostile{"ExternalSubset", "<!DOCTYPE E SYSTEM \"FIFO\">\n<E/>", ""},
        Hostile{"ExternalSubsetWithPublicId", "<!DOCTYPE E PUBLIC \"-//X//Y//EN\" \"FIFO\">\n<E a='1'/>", ""},
        // Declarations that were not read may be needed: the document is refused.
        Hostile{"ParameterEntity", "<!DOCTYPE E [ <!ENTITY % p SYSTEM \"FIFO\">\n%p; ]>\n<E/>",
                "PEReference: %p; not found (line 2, column 4)"},
        Hostile{"UnparsedEntity", "<!DOCTYPE E [ <!NOTATION n SYSTEM \"n\"> <!ENTITY u SYSTEM \"FIFO\" NDATA n> ]>\n<E/>",
                ""},
        Hostile{"IncludeElement",
                "<!DOCTYPE E>\n<E xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"FIFO\"/></E>", ""},
        Hostile{"IncludeWithoutADoctype",
                "<E xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"FIFO\" parse=\"text\"/></E>", ""}),
    [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

}  // namespace
