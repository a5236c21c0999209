/*
 * Keeps the list of event sinks for a compiler object and hands out COM enumerators over that list
 * and over the connection point itself. Advise stores a referenced sink under a cookie, and
 * Unadvise needs that cookie to find and release it. Both enumerators come from one template,
 * which copies its items at creation, so later Advise or Unadvise calls don't change what a
 * running enumeration returns. The small item structs tell the template how to take and drop a
 * reference for their element type.
 */
#include "ConnectionPoint.h"

#include <new>
#include <utility>

#include "ComModule.h"
#include "ZRQELCompiler.h"

namespace qel::com {

namespace {

struct ConnectionPointItem {
  using Type = IConnectionPoint*;
  // Overwrites the target without releasing it, so the target must not hold a reference yet. Next
  // relies on this when it writes into the caller's uninitialized array.
  static void Copy(Type& to, const Type& from) {
    to = from;
    if (to) to->AddRef();
  }
  static void Clear(Type& item) {
    if (item) item->Release();
    item = nullptr;
  }
};

// CONNECTDATA carries its reference in pUnk; the cookie beside it is plain data and survives
// Clear.
struct ConnectionItem {
  using Type = CONNECTDATA;
  static void Copy(Type& to, const Type& from) {
    to = from;
    if (to.pUnk) to.pUnk->AddRef();
  }
  static void Clear(Type& item) {
    if (item.pUnk) item.pUnk->Release();
    item.pUnk = nullptr;
  }
};

// A snapshot enumerator: it holds its own references to the items and keeps the
// object they belong to alive while it exists.
template <class Enumeration, const IID& EnumerationIid, class Item>
class Enumerator final : public Enumeration {
  using Type = typename Item::Type;

 public:
  // Takes a reference on the owner and on each item; the destructor gives them all back.
  Enumerator(IUnknown* owner, const std::vector<Type>& items, ULONG position)
      : m_Owner(owner), m_Position(position) {
    if (m_Owner) m_Owner->AddRef();
    m_Items.resize(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) Item::Copy(m_Items[i], items[i]);
    ModuleAddRef();
  }
  ~Enumerator() {
    for (Type& item : m_Items) Item::Clear(item);
    if (m_Owner) m_Owner->Release();
    ModuleRelease();
  }
  Enumerator(const Enumerator&) = delete;
  Enumerator& operator=(const Enumerator&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, EnumerationIid)) return E_NOINTERFACE;
    *object = static_cast<Enumeration*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_Refs; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG refs = --m_Refs;
    if (refs == 0) delete this;
    return refs;
  }

  STDMETHODIMP Next(ULONG wanted, Type* items, ULONG* fetched) override {
    // A null `fetched` is accepted only when one item is wanted, since S_OK or S_FALSE then
    // already tells how many were given.
    if (!items || (wanted != 1 && !fetched)) return E_POINTER;
    ULONG given = 0;
    while (given < wanted && m_Position < m_Items.size()) {
      Item::Copy(items[given], m_Items[m_Position]);
      ++given;
      ++m_Position;
    }
    if (fetched) *fetched = given;
    // S_FALSE marks a short batch: with one item left and three wanted, one is written, `fetched`
    // is 1 and the position stands at the end.
    return given == wanted ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG count) override {
    // The position never passes the item count, so this unsigned subtraction can't wrap.
    ULONG left = static_cast<ULONG>(m_Items.size()) - m_Position;
    // Skipping exactly what is left succeeds: with 2 left, Skip(2) returns S_OK, while Skip(3)
    // stops at the end with S_FALSE.
    if (count > left) {
      m_Position = static_cast<ULONG>(m_Items.size());
      return S_FALSE;
    }
    m_Position += count;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    m_Position = 0;
    return S_OK;
  }
  // The copy is made from this snapshot, not the live list, and continues from the current
  // position.
  STDMETHODIMP Clone(Enumeration** copy) override {
    if (!copy) return E_POINTER;
    *copy = new (std::nothrow) Enumerator(m_Owner, m_Items, m_Position);
    return *copy ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Starts at 1: that reference belongs to whoever receives the new enumerator, so the creating
  // functions don't call AddRef.
  ULONG m_Refs = 1;
  IUnknown* m_Owner;
  std::vector<Type> m_Items;
  ULONG m_Position;
};

using ConnectionPointEnumerator = Enumerator<IEnumConnectionPoints, IID_IEnumConnectionPoints, ConnectionPointItem>;
using ConnectionEnumerator = Enumerator<IEnumConnections, IID_IEnumConnections, ConnectionItem>;

}  // namespace

EventConnectionPoint::~EventConnectionPoint() {
  // Releases the sinks that were never unadvised. pUnk needs no null test because Advise stores no
  // null pointer.
  for (CONNECTDATA& sink : m_Sinks) sink.pUnk->Release();
}

STDMETHODIMP EventConnectionPoint::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IConnectionPoint)) return E_NOINTERFACE;
  *object = static_cast<IConnectionPoint*>(this);
  AddRef();
  return S_OK;
}

// No count of its own: a client holding only the connection point still keeps the whole object
// alive.
STDMETHODIMP_(ULONG) EventConnectionPoint::AddRef() { return m_Controlling->AddRef(); }
STDMETHODIMP_(ULONG) EventConnectionPoint::Release() { return m_Controlling->Release(); }

STDMETHODIMP EventConnectionPoint::GetConnectionInterface(IID* iid) {
  if (!iid) return E_POINTER;
  *iid = DIID__IQELCompilerEvents;
  return S_OK;
}

STDMETHODIMP EventConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
  if (!container) return E_POINTER;
  *container = m_Container;
  m_Container->AddRef();
  return S_OK;
}

STDMETHODIMP EventConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (cookie) *cookie = 0;
  if (!sink || !cookie) return E_POINTER;
  IUnknown* events = nullptr;
  // The reference that QueryInterface returns is the one kept in the list, so no extra AddRef
  // follows.
  if (FAILED(sink->QueryInterface(DIID__IQELCompilerEvents, reinterpret_cast<void**>(&events))) || !events)
    return CONNECT_E_CANNOTCONNECT;
  try {
    m_Sinks.push_back(CONNECTDATA{events, m_NextCookie});
  } catch (...) {
    // The list didn't take the sink, so its reference must be dropped here.
    events->Release();
    return E_OUTOFMEMORY;
  }
  *cookie = m_NextCookie++;
  if (m_NextCookie == 0) m_NextCookie = 1;  // cookie 0 means "no connection"
  return S_OK;
}

STDMETHODIMP EventConnectionPoint::Unadvise(DWORD cookie) {
  for (auto it = m_Sinks.begin(); it != m_Sinks.end(); ++it) {
    if (it->dwCookie != cookie) continue;
    IUnknown* sink = it->pUnk;
    // The entry leaves the list before the release, because Release can run the sink's own code,
    // which might call back into this object and change the list.
    m_Sinks.erase(it);
    sink->Release();
    return S_OK;
  }
  return CONNECT_E_NOCONNECTION;
}

STDMETHODIMP EventConnectionPoint::EnumConnections(IEnumConnections** connections) {
  if (!connections) return E_POINTER;
  *connections = nullptr;
  try {
    *connections = new ConnectionEnumerator(m_Controlling, m_Sinks, 0);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// The one-element vector is only a temporary source; the enumerator takes its own reference on the
// point.
HRESULT CreateConnectionPointEnumerator(IUnknown* owner, IConnectionPoint* point, IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  try {
    *out = new ConnectionPointEnumerator(owner, std::vector<IConnectionPoint*>{point}, 0);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

}  // namespace qel::com
