// qelc batch when memory runs out in the middle of the compiles: every variant still
// gets its result line, the ones that ran out say E_OUTOFMEMORY, and the batch ends
// with exit code 1 instead of aborting. The allocations of the compiling threads are
// made to fail after a given number, in process, so the point of failure is exact.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Batch.h"
#include "CliSupport.h"

namespace {

// While armed, the threads other than the test's own may make this many more
// allocations; every one after them fails.
std::atomic<bool> g_Armed{false};
std::atomic<long> g_WorkerAllocationsLeft{0};
std::thread::id g_TestThread;

}  // namespace

namespace {

void* Allocate(std::size_t size) noexcept {
  if (g_Armed.load(std::memory_order_relaxed) && std::this_thread::get_id() != g_TestThread &&
      g_WorkerAllocationsLeft.fetch_sub(1) <= 0)
    return nullptr;
  return std::malloc(size ? size : 1);
}

}  // namespace

// Every form that plain delete may free is replaced, so allocation and release always
// pair up (a sanitizer checks that they do).
void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
// The replaced operator new takes its memory from malloc, so free gives it back (gcc
// cannot see that the pair belongs together).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  return lines;
}

TEST(QelcBatchMemory, EveryVariantGetsItsLineWhateverAllocationFails) {
  const std::string dir = clitest::Dir("batch-memory");
  clitest::Write(dir + "/master.qel", clitest::kMaster);
  std::string variants;
  for (int i = 0; i < 6; ++i) variants += R"({"output":")" + dir + "/v" + std::to_string(i) + R"(.zrf","features":["b","A"]})" "\n";
  clitest::Write(dir + "/variants.jsonl", variants);
  qelc::BatchOptions options;
  options.master = dir + "/master.qel";
  options.variants = dir + "/variants.jsonl";
  options.jobs = 3;
  g_TestThread = std::this_thread::get_id();

  bool sawFailure = false, sawSuccess = false;
  for (long allowed : {0L, 5L, 50L, 300L, 1000L, 3000L, 10000L, 100000000L}) {
    SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    g_WorkerAllocationsLeft = allowed;
    g_Armed = true;
    const int code = qelc::RunBatch(options);
    g_Armed = false;
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();

    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), 6u) << out << err;
    std::size_t failed = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].rfind(dir + "/v" + std::to_string(i) + ".zrf\t", 0), 0u) << lines[i];
      if (clitest::Contains(lines[i], "\terror: ")) ++failed;
    }
    EXPECT_EQ(code, failed ? qelc::kExitFailed : qelc::kExitOk) << out;
    EXPECT_TRUE(clitest::Contains(err, "6 variants: " + std::to_string(6 - failed) + " compiled, " +
                                           std::to_string(failed) + " failed\n"))
        << err;
    if (allowed == 0) {
      for (const std::string& line : lines)
        EXPECT_TRUE(clitest::Contains(line, "(E_OUTOFMEMORY 0x8007000E)")) << line;
    }
    sawFailure = sawFailure || failed > 0;
    sawSuccess = sawSuccess || failed < 6;
  }
  EXPECT_TRUE(sawFailure && sawSuccess) << "the limits did not reach both outcomes";
}

}  // namespace
