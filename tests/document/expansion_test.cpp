// Entity expansion is bounded by what it produces, whatever that is made of: a long
// text, many empty elements, long comments, many processing instructions. Each
// document here is small and expands far beyond the bound; the load must refuse it
// while the document model it was building is still small. The model's memory is
// counted through the XML library's allocator, and allocations past a cap fail, so a
// load that ignored the bound would stop at the cap instead of taking the machine's
// memory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "document/DocumentIO.h"
#include "document/ProgramDocument.h"
#include "document/DocumentType.h"

using namespace qel;

namespace {

// Live and peak bytes of the XML library's allocations while a counter is installed.
struct Counter {
  static inline pugi::allocation_function allocate = nullptr;
  static inline pugi::deallocation_function deallocate = nullptr;
  static inline std::size_t live = 0, peak = 0, cap = 0;
  static constexpr std::size_t kHeader = 16;

  static void* Allocate(std::size_t size) {
    if (live + size > cap) return nullptr;
    char* block = static_cast<char*>(allocate(size + kHeader));
    if (!block) return nullptr;
    *reinterpret_cast<std::size_t*>(block) = size;
    live += size;
    if (live > peak) peak = live;
    return block + kHeader;
  }
  static void Deallocate(void* p) {
    if (!p) return;
    char* block = static_cast<char*>(p) - kHeader;
    live -= *reinterpret_cast<std::size_t*>(block);
    deallocate(block);
  }
};

struct Expansion {
  const char* name;
  std::string declaration;  // the entity 'e'
  std::size_t references;   // of &e; in the root element
};

std::string Document(const Expansion& e) {
  std::string xml = "<!DOCTYPE E [<!ENTITY e '" + e.declaration + "'>]>\n<E>";
  for (std::size_t i = 0; i < e.references; ++i) xml += "&e;";
  return xml + "</E>";
}

std::string Repeated(const std::string& part, std::size_t times) {
  std::string text;
  text.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) text += part;
  return text;
}

class Expanded : public ::testing::TestWithParam<Expansion> {};

TEST_P(Expanded, IsRefusedWithinTheBound) {
  const std::string xml = Document(GetParam());
  const std::size_t bound = std::max(kMinExpansionBytes, kMaxExpansionFactor * xml.size());
  Counter::allocate = pugi::get_memory_allocation_function();
  Counter::deallocate = pugi::get_memory_deallocation_function();
  Counter::live = Counter::peak = 0;
  // Room for the document's text, its decoded copy and a model some times the bound
  // (a node takes more memory than its markup), far below what the expansion makes.
  Counter::cap = 4 * xml.size() + 64 * bound;
  pugi::set_memory_management_functions(&Counter::Allocate, &Counter::Deallocate);
  bool loaded = true, outOfMemory = false;
  std::string reason;
  try {
    ProgramDocument doc;
    loaded = doc.LoadBuffer(xml.data(), xml.size(), reason);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  }
  pugi::set_memory_management_functions(Counter::allocate, Counter::deallocate);
  EXPECT_EQ(Counter::live, 0u) << "the refused load left memory behind";
  ASSERT_FALSE(outOfMemory) << "the load reached the cap of " << Counter::cap << " bytes";
  EXPECT_FALSE(loaded);
  EXPECT_EQ(reason.rfind("Entity expansion refused: the document would grow beyond 16 times its size (line ", 0), 0u)
      << reason;
  EXPECT_LT(Counter::peak, Counter::cap);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Expanded,
    ::testing::Values(
        Expansion{"LongComment", "<!--" + std::string(64 * 1024, 'c') + "-->", 2000},
        Expansion{"ManyElements", Repeated("<x/>", 16384), 200},
        Expansion{"ManyElementsManyTimes", Repeated("<x/>", 16384), 20000},
        Expansion{"ElementsWithAttributes", Repeated("<x a=\"\"/>", 8192), 2000},
        Expansion{"LongInstruction", "<?p " + std::string(64 * 1024, 'd') + "?>", 2000},
        Expansion{"ManyInstructions", Repeated("<?p?>", 16384), 200},
        Expansion{"ManyInstructionsManyTimes", Repeated("<?p?>", 16384), 20000},
        Expansion{"ManyComments", Repeated("<!---->", 16384), 20000},
        Expansion{"ManyCDataSections", Repeated("<![CDATA[]]>", 8192), 20000},
        Expansion{"LongText", std::string(64 * 1024, 't'), 2000}),
    [](const ::testing::TestParamInfo<Expansion>& info) { return std::string(info.param.name); });

// Within the bound the same kinds of expansion load in full.
TEST(Expansion, WithinTheBoundLoadsInFull) {
  const std::string xml = Document({"", Repeated("<x/><!--c--><?p?>", 100), 100});
  ProgramDocument doc;
  std::string reason;
  ASSERT_TRUE(doc.LoadBuffer(xml.data(), xml.size(), reason)) << reason;
  std::size_t elements = 0, comments = 0, instructions = 0;
  for (pugi::xml_node n : doc->child("E").children()) {
    elements += n.type() == pugi::node_element;
    comments += n.type() == pugi::node_comment;
    instructions += n.type() == pugi::node_pi;
  }
  EXPECT_EQ(elements, 10000u);
  EXPECT_EQ(comments, 10000u);
  EXPECT_EQ(instructions, 10000u);
}

}  // namespace
