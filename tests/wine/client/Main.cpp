// The Wine test client of ZRQELCompiler.dll.
//
//   qel_com_client registered DATA_DIR CASES_FILE WORK_DIR
//       everything that needs the registered server: the registry content, the
//       type library, the objects' COM behaviour, the members early- and
//       late-bound and from another apartment, whole compiles compared with qelc's, and unloading;
//   qel_com_client unregistered
//       that unregistration removed what registration wrote.
//
// Prints each failed check, then "N passed, N failed"; exits 1 on any failure.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include "Harness.h"
#include "Tests.h"

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (!((mode == L"registered" && argc == 5) || (mode == L"unregistered" && argc == 2))) {
    std::fprintf(stderr,
                 "usage: qel_com_client registered DATA_DIR CASES_FILE WORK_DIR\n"
                 "       qel_com_client unregistered\n");
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
    std::fprintf(stderr, "COM cannot be initialised\n");
    return 2;
  }
  if (mode == L"registered") {
    const std::string dataDir = client::Utf8(std::wstring(argv[2])), casesFile = client::Utf8(std::wstring(argv[3])),
                      workDir = client::Utf8(std::wstring(argv[4]));
    client::RegistryTests(true);
    client::TypeLibraryTests();
    client::ObjectTests();
    client::MemberTests(dataDir, workDir);
    client::LateBindingTests(dataDir, workDir);
    client::MarshallingTests(dataDir);
    client::CompileCaseTests(casesFile, workDir);
    // Last: it needs every object of the earlier groups released.
    client::UnloadTests();
  } else {
    client::RegistryTests(false);
  }
  CoUninitialize();
  std::printf("%d passed, %d failed\n", client::Passed(), client::Failed());
  return client::Failed() == 0 ? 0 : 1;
}
