// COM behaviour of the four classes: creation by identity and program identifier,
// the interfaces answered and refused, object identity, error information,
// the connection point and aggregation.
#include "Tests.h"

#include <olectl.h>

#include "Harness.h"
#include "Interfaces.h"
#include "ZRQELCompiler.h"

namespace client {

namespace {

// An outer object that aggregates a compiler object and hands out its interfaces.
class Outer final : public IUnknown {
 public:
  // Answering IUnknown itself makes the outer object the identity of the whole; other requests go
  // to the part's inner unknown. While inner is null, during creation and after the checks, the
  // answer is E_NOINTERFACE, so a query arriving then does not go through a null pointer.
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown)) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(iid, object) : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }  // lives on the stack
  // The initial 1 stands for the stack frame that owns the object. CheckAggregation reads this
  // count directly to see which references land on the outer object.
  ULONG refs = 1;
  // Not counted through this field: CheckAggregation sets it once the part exists and releases the
  // part itself.
  IUnknown* inner = nullptr;
};

// COM defines two interface pointers as the same object when their IUnknown pointers are equal.
// The reference is given back before returning, so the result serves for comparison only while the
// caller keeps the object alive.
IUnknown* Identity(IUnknown* object) {
  IUnknown* identity = nullptr;
  if (FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)))) return nullptr;
  identity->Release();
  return identity;
}

void CheckInterfacesAnswered(const InterfaceShape& shape) {
  const std::string where = Utf8(shape.className);
  Ptr<IUnknown> object;
  if (!CheckHr(CoCreateInstance(*shape.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.OutVoid()), S_OK,
               where + " is created by its class identity"))
    return;
  Ptr<IUnknown> own;
  CheckHr(object.As(*shape.iid, own), S_OK, where + " answers " + Utf8(shape.name));
  for (const InterfaceShape& other : Interfaces()) {
    // The shape's own interface was asked for above. The entries are told apart by the address of
    // their identity, not by its contents.
    if (other.iid == shape.iid) continue;
    Ptr<IUnknown> refused;
    CheckHr(object.As(*other.iid, refused), E_NOINTERFACE, where + " refuses " + Utf8(other.name));
  }
  Ptr<IDispatch> dispatch;
  CheckHr(object.As(IID_IDispatch, dispatch), S_OK, where + " answers IDispatch");
  // The cast leaves the address unchanged, so the check holds only if the object returns one and
  // the same pointer for IDispatch and for its own interface.
  Check(dispatch.Get() == reinterpret_cast<IDispatch*>(own.Get()), where + " IDispatch is its own interface");
  Ptr<ISupportErrorInfo> errorInfo;
  CheckHr(object.As(IID_ISupportErrorInfo, errorInfo), S_OK, where + " answers ISupportErrorInfo");
  Ptr<IConnectionPointContainer> container;
  CheckHr(object.As(IID_IConnectionPointContainer, container), S_OK, where + " answers IConnectionPointContainer");
  // IDispatchEx, which scripting hosts ask for first.
  static const IID dispatchEx = {0xA6EF9860, 0xC720, 0x11D0, {0x93, 0x37, 0x00, 0xA0, 0xC9, 0x0D, 0xCA, 0xA9}};
  // The event interface is in the list because the object calls it on its sinks and does not
  // implement it; it is reached through the connection point only.
  const IID* others[] = {&IID_IProvideClassInfo, &IID_IProvideClassInfo2, &IID_IPersist, &dispatchEx,
                         &IID_IClassFactory, &DIID__IQELCompilerEvents};
  for (const IID* iid : others) {
    Ptr<IUnknown> refused;
    Check(object.As(*iid, refused) == E_NOINTERFACE, where + " answers no other interface");
  }
  // One identity whichever interface it is asked through.
  if (own && dispatch && errorInfo && container) {
    IUnknown* identity = Identity(object.Get());
    Check(identity == object.Get() && Identity(own.Get()) == identity && Identity(errorInfo.Get()) == identity &&
              Identity(container.Get()) == identity,
          where + " has one identity");
  }

  if (errorInfo) {
    // S_FALSE is a success code too, so the exact value matters: S_OK for the class's own
    // interface and S_FALSE for those of the other classes.
    for (const InterfaceShape& other : Interfaces())
      CheckHr(errorInfo->InterfaceSupportsErrorInfo(*other.iid), other.iid == shape.iid ? S_OK : S_FALSE,
              where + " InterfaceSupportsErrorInfo(" + Utf8(other.name) + ")");
    // The object does answer IDispatch, but it must not claim error information for it.
    CheckHr(errorInfo->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE,
            where + " InterfaceSupportsErrorInfo(IDispatch)");
  }

  // By program identifier, version-dependent and not.
  CLSID byName{};
  CheckHr(CLSIDFromProgID(Wide(shape.progId).c_str(), &byName), S_OK, where + " program identifier is known");
  Check(IsEqualCLSID(byName, *shape.clsid), where + " program identifier names its class");
  CLSID byVersionedName{};
  // No separate check of the result is needed: after a failed lookup the identity does not match
  // the class, and the next line reports it.
  CLSIDFromProgID(Wide(std::string(shape.progId) + ".1").c_str(), &byVersionedName);
  Check(IsEqualCLSID(byVersionedName, *shape.clsid), where + " version-dependent program identifier names its class");
}

// Walks from the container to its connection point, then connects a sink, lists it and disconnects
// it. The later steps need the point and the cookie, so a failure to get either ends the check
// early.
void CheckConnectionPoint(const InterfaceShape& shape) {
  const std::string where = Utf8(shape.className);
  Ptr<IConnectionPointContainer> container;
  if (FAILED(CoCreateInstance(*shape.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IConnectionPointContainer,
                              container.OutVoid())))
    return void(Check(false, where + " created for the connection point"));
  Ptr<IConnectionPoint> point;
  CheckHr(container->FindConnectionPoint(IID_IDispatch, point.Out()), CONNECT_E_NOCONNECTION,
          where + " offers no connection point but the event interface's");
  if (!CheckHr(container->FindConnectionPoint(DIID__IQELCompilerEvents, point.Out()), S_OK,
               where + " offers the event interface's connection point"))
    return;
  IID iid{};
  point->GetConnectionInterface(&iid);
  Check(IsEqualIID(iid, DIID__IQELCompilerEvents), where + " connection point is for _IQELCompilerEvents");
  Ptr<IConnectionPointContainer> back;
  point->GetConnectionPointContainer(back.Out());
  Check(back && Identity(back.Get()) == Identity(container.Get()), where + " connection point leads back to the object");

  Ptr<IEnumConnectionPoints> points;
  if (SUCCEEDED(container->EnumConnectionPoints(points.Out())) && points) {
    IConnectionPoint* listed[2] = {};
    ULONG fetched = 0;
    // Two places are offered although one entry is expected, so that a second connection point
    // would be noticed.
    points->Next(2, listed, &fetched);
    Check(fetched == 1 && listed[0] == point.Get(), where + " lists exactly one connection point",
          std::to_string(fetched));
    // Next hands out each pointer with a reference that the caller must release; the comparison
    // with point is done by then.
    for (ULONG i = 0; i < fetched; ++i) listed[i]->Release();
  } else {
    Check(false, where + " enumerates its connection points");
  }

  // The two sinks differ only in the first argument. Both live on the stack, so the object must
  // have let go of them before this function returns.
  CountingSink sink(true, DIID__IQELCompilerEvents), stranger(false, DIID__IQELCompilerEvents);
  DWORD cookie = 0, other = 0;
  CheckHr(point->Advise(&stranger, &other), CONNECT_E_CANNOTCONNECT,
          where + " refuses a sink without the event interface");
  if (!CheckHr(point->Advise(&sink, &cookie), S_OK, where + " connects a sink")) return;
  Check(cookie != 0, where + " gives a cookie");
  Ptr<IEnumConnections> connections;
  if (SUCCEEDED(point->EnumConnections(connections.Out())) && connections) {
    CONNECTDATA data[2] = {};
    ULONG fetched = 0;
    connections->Next(2, data, &fetched);
    Check(fetched == 1 && data[0].dwCookie == cookie, where + " lists the connected sink");
    // Each entry's pUnk carries its own reference. Left unreleased, it would spoil the sink's
    // reference count checked at the end.
    for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
    // An enumerator may hold references to the sinks for as long as it lives, so it goes before
    // that count is checked.
    connections.Reset();
  }
  // Only one sink is connected, so a cookie 1000 higher belongs to nobody. The refusal must leave
  // the real connection alone, which the successful Unadvise after it confirms.
  CheckHr(point->Unadvise(cookie + 1000), CONNECT_E_NOCONNECTION, where + " refuses an unknown cookie");
  CheckHr(point->Unadvise(cookie), S_OK, where + " disconnects the sink");
  CheckHr(point->Unadvise(cookie), CONNECT_E_NOCONNECTION, where + " disconnects a sink only once");
  // A count of 1 means that every reference taken by Advise and by the enumeration was returned.
  Check(sink.Calls() == 0 && sink.Refs() == 1, where + " sink was never called and is released");
}

void CheckAggregation() {
  Outer outer;
  Ptr<IUnknown> refused;
  // COM requires an aggregating caller to ask for IUnknown, since that is how it gets the part's
  // own, non-delegating unknown; asking for anything else must fail.
  CheckHr(CoCreateInstance(CLSID_QELCompiler4, &outer, CLSCTX_INPROC_SERVER, IID_IQELCompiler4, refused.OutVoid()),
          CLASS_E_NOAGGREGATION, "an aggregated object can only be asked for IUnknown");
  // A raw pointer, because the last Release is made by hand and its returned count is checked.
  // This unknown governs the part's lifetime, while the part's other interfaces count on the outer
  // object.
  IUnknown* inner = nullptr;
  if (!CheckHr(CoCreateInstance(CLSID_QELCompiler4, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&inner)),
               S_OK, "an object is created as a part of an outer object"))
    return;
  outer.inner = inner;
  // Taken after the creation, so that whatever creating the part did to the outer count is already
  // included.
  const ULONG before = outer.refs;
  IQELCompiler4* compiler = nullptr;
  if (CheckHr(inner->QueryInterface(IID_IQELCompiler4, reinterpret_cast<void**>(&compiler)), S_OK,
              "the inner unknown gives the interface")) {
    // The query went to the inner unknown, but the reference it returned was added to the outer
    // object: a count of 1 before becomes 2 here.
    Check(outer.refs == before + 1, "a reference on the part's interface counts on the outer object");
    IUnknown* identity = nullptr;
    compiler->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    Check(identity == &outer, "the part's interfaces delegate IUnknown to the outer object");
    if (identity) identity->Release();
    Ptr<IUnknown> viaOuter;
    // The part's interface passes the request to Outer::QueryInterface, which does not know the
    // interface and forwards it to the inner unknown, which answers it.
    Check(SUCCEEDED(compiler->QueryInterface(IID_ISupportErrorInfo, viaOuter.OutVoid())),
          "a request through the part reaches the outer object and back");
    viaOuter.Reset();
    QELLOGLEVEL level = LEVEL_DEBUG;
    CheckHr(compiler->get_LogLevel(&level), S_OK, "the aggregated object works");
    Check(level == LEVEL_ERROR, "the aggregated object has its own new session");
    compiler->Release();
  }
  Check(outer.refs == before, "the outer object's references are balanced");
  // Cleared before the last Release, so that a query reaching the outer object during the part's
  // destruction is refused and not sent back into the part.
  outer.inner = nullptr;
  // The reference from creation is the only one counted on the inner unknown, so this Release must
  // return 0.
  Check(inner->Release() == 0, "releasing the inner unknown destroys the part");
}

}  // namespace

// Every check creates its own objects, so a sink or reference from one cannot disturb another.
void ObjectTests() {
  BeginGroup("interfaces answered");
  for (const InterfaceShape& shape : Interfaces()) CheckInterfacesAnswered(shape);
  BeginGroup("connection point");
  for (const InterfaceShape& shape : Interfaces()) CheckConnectionPoint(shape);
  BeginGroup("aggregation");
  CheckAggregation();
}

}  // namespace client
