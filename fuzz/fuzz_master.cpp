// Arbitrary bytes as a master program, driven through the host's calls: load, list
// the feature codes, select them, set variables and floating pins from the input's
// trailer, compile, and check what the compile left behind.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  qelfuzz::RunHostScript(qelfuzz::SplitInput(data, size));
  return 0;
}
