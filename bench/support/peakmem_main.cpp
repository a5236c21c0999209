// qel_peakmem: runs one compile or one baseline in this fresh process and prints
// the process's peak resident memory, so neither inherits the other's heap.
//
//   qel_peakmem compile MASTER VARIANT OUTPUT
//   qel_peakmem compile-no-sync MASTER VARIANT OUTPUT      (as qelc compile --no-sync)
//   qel_peakmem baseline MASTER OUTPUT
//   qel_peakmem floor MASTER OUTPUT [MASTER2 OUTPUT2]   (the XML library's own load
//                                                        and save, of one or two files)
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "BenchRuns.h"

namespace {

long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool noSync = argc == 5 && std::strcmp(argv[1], "compile-no-sync") == 0;
  if (argc == 5 && (std::strcmp(argv[1], "compile") == 0 || noSync)) {
    qelbench::Variant variant;
    if (!qelbench::LoadVariant(argv[3], variant)) {
      std::fprintf(stderr, "qel_peakmem: cannot read %s\n", argv[3]);
      return 1;
    }
    std::string status;
    HRESULT hr = qelbench::CompileOnce(argv[2], argv[4], variant, &status, nullptr, !noSync);
    if (hr != S_OK) {
      std::fprintf(stderr, "qel_peakmem: compile failed with 0x%08X\n", static_cast<unsigned>(hr));
      return 1;
    }
  } else if (argc == 4 && std::strcmp(argv[1], "baseline") == 0) {
    std::string error;
    if (!qelbench::LoadSaveOnce(argv[2], argv[3], &error)) {
      std::fprintf(stderr, "qel_peakmem: %s\n", error.c_str());
      return 1;
    }
  } else if ((argc == 4 || argc == 6) && std::strcmp(argv[1], "floor") == 0) {
    for (int i = 2; i + 1 < argc; i += 2) {
      std::string error;
      if (!qelbench::FloorLoadSave(argv[i], argv[i + 1], &error)) {
        std::fprintf(stderr, "qel_peakmem: %s: %s\n", argv[i], error.c_str());
        return 1;
      }
    }
  } else {
    std::fprintf(stderr,
                 "usage: qel_peakmem compile[-no-sync] MASTER VARIANT OUTPUT | baseline MASTER OUTPUT | "
                 "floor MASTER OUTPUT [MASTER2 OUTPUT2]\n");
    return 2;
  }
  std::printf("%ld\n", PeakResidentKiB());
  return 0;
}
