/*
 * Maps a class identity to one of four static class objects and creates compiler objects through
 * it. GetClassObject picks the factory and asks it for the interface; CreateInstance then forwards
 * to the Create function the factory was built with. The factories keep no count of their own:
 * references and server locks all go into the shared module count.
 */
#include "ClassFactory.h"

#include "CompilerObject.h"

namespace qel::com {

namespace {

// One static class object per class. A reference held on a class object, like a
// LockServer lock, keeps the library loaded.
class ClassFactory final : public IClassFactory {
 public:
  using CreateFunction = HRESULT (*)(IUnknown*, REFIID, void**);
  explicit ClassFactory(CreateFunction create) : m_Create(create) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory)) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  // The object is static and is not deleted by Release, so the returned numbers are constants;
  // only the module count changes.
  STDMETHODIMP_(ULONG) AddRef() override {
    ModuleAddRef();
    return 2;
  }
  STDMETHODIMP_(ULONG) Release() override {
    ModuleRelease();
    return 1;
  }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    return m_Create(outer, iid, object);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock)
      ModuleAddRef();
    else
      ModuleRelease();
    return S_OK;
  }

 private:
  CreateFunction m_Create;
};

ClassFactory g_QELCompilerFactory(&CompilerObject<QELCompilerClass>::Create);
ClassFactory g_QELCompiler2Factory(&CompilerObject<QELCompiler2Class>::Create);
ClassFactory g_QELCompiler3Factory(&CompilerObject<QELCompiler3Class>::Create);
ClassFactory g_QELCompiler4Factory(&CompilerObject<QELCompiler4Class>::Create);

}  // namespace

HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  ClassFactory* factory = nullptr;
  if (IsEqualCLSID(clsid, CLSID_QELCompiler))
    factory = &g_QELCompilerFactory;
  else if (IsEqualCLSID(clsid, CLSID_QELCompiler2))
    factory = &g_QELCompiler2Factory;
  else if (IsEqualCLSID(clsid, CLSID_QELCompiler3))
    factory = &g_QELCompiler3Factory;
  else if (IsEqualCLSID(clsid, CLSID_QELCompiler4))
    factory = &g_QELCompiler4Factory;
  else
    return CLASS_E_CLASSNOTAVAILABLE;
  // A successful query takes a reference, so the caller must release it before the module count
  // can return to zero.
  return factory->QueryInterface(iid, object);
}

}  // namespace qel::com
