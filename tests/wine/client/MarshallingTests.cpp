// Calls from another apartment: the interfaces are marshalled by the platform's
// type-library marshaller, which registration set up for them. A thread of the
// multithreaded apartment drives an object that lives in this single-threaded
// apartment, strings and arrays in both directions.
#include "Tests.h"

#include "Harness.h"
#include "ZRQELCompiler.h"

namespace client {

namespace {

struct Remote {
  IStream* stream = nullptr;
  std::string master;
  HRESULT unmarshalled = E_FAIL, loaded = E_FAIL, listed = E_FAIL, selected = E_FAIL, logged = E_FAIL;
  bool sameThread = true;
  std::vector<std::string> codes;
  std::string log;
};

DWORD WINAPI RemoteHost(void* parameter) {
  Remote& r = *static_cast<Remote*>(parameter);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IQELCompiler4* c = nullptr;
  r.unmarshalled = CoGetInterfaceAndReleaseStream(r.stream, IID_IQELCompiler4, reinterpret_cast<void**>(&c));
  if (SUCCEEDED(r.unmarshalled)) {
    // A proxy, not the object itself: a direct pointer would be the same object
    // whichever apartment asked.
    Ptr<IUnknown> marshal;
    r.sameThread = FAILED(c->QueryInterface(IID_IMarshal, marshal.OutVoid()));
    Bstr master(r.master);
    r.loaded = c->SetQELFileName(master.Ref());
    SafeArray codes(MakeList({"stale"}));
    r.listed = c->GetFeatureList(codes.Ref());
    ReadList(codes.Get(), r.codes);
    r.selected = c->SetFeatureList(codes.Ref());
    Bstr log;
    r.logged = c->get_Log(log.Out());
    r.log = log.Text();
    c->Release();
  }
  CoUninitialize();
  return 0;
}

}  // namespace

void MarshallingTests(const std::string& dataDir) {
  BeginGroup("marshalling to another apartment");
  Ptr<IQELCompiler4> c;
  if (!CheckHr(CoCreateInstance(CLSID_QELCompiler4, nullptr, CLSCTX_INPROC_SERVER, IID_IQELCompiler4, c.OutVoid()),
               S_OK, "object created"))
    return;
  c->put_LogLevel(LEVEL_ALL);
  Remote r;
  r.master = dataDir + "/full-master.qel";
  if (!CheckHr(CoMarshalInterThreadInterfaceInStream(IID_IQELCompiler4, c.Get(), &r.stream), S_OK,
               "IQELCompiler4 can be marshalled"))
    return;
  HANDLE thread = CreateThread(nullptr, 0, &RemoteHost, &r, 0, nullptr);
  if (!Check(thread != nullptr, "the other apartment's thread starts")) return;
  // The calls arrive as messages of this apartment: wait while dispatching them.
  DWORD index = 0;
  HRESULT waited = CoWaitForMultipleHandles(0, 60000, 1, &thread, &index);
  CloseHandle(thread);
  if (!CheckHr(waited, S_OK, "the other apartment finished")) return;
  CheckHr(r.unmarshalled, S_OK, "the other apartment gets a proxy");
  Check(!r.sameThread, "the calls go through a proxy");
  CheckHr(r.loaded, S_OK, "SetQELFileName through the proxy");
  CheckHr(r.listed, S_OK, "GetFeatureList through the proxy");
  Check(r.codes == std::vector<std::string>{"F_BASE", "F_OPT", "F_X"}, "the array comes back through the proxy",
        std::to_string(r.codes.size()) + " codes");
  CheckHr(r.selected, S_OK, "SetFeatureList through the proxy");
  CheckHr(r.logged, S_OK, "Log through the proxy");
  Check(r.log.find("INFO   :  Selecting features:\r\nINFO   :  F_BASE\r\nINFO   :  F_OPT\r\nINFO   :  F_X\r\n") !=
            std::string::npos,
        "the array reached the object intact", r.log);
}

}  // namespace client
