// The one connection point of every compiler object, for the member-less event
// interface _IQELCompilerEvents, and the enumerators that the connection-point
// interfaces hand out.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <vector>

namespace qel::com {

// Lives inside its compiler object and shares its lifetime: references taken on it
// are references on the object (through the object's controlling unknown).
class EventConnectionPoint final : public IConnectionPoint {
 public:
  EventConnectionPoint(IUnknown* controlling, IConnectionPointContainer* container)
      : m_Controlling(controlling), m_Container(container) {}
  ~EventConnectionPoint();
  EventConnectionPoint(const EventConnectionPoint&) = delete;
  EventConnectionPoint& operator=(const EventConnectionPoint&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetConnectionInterface(IID* iid) override;
  STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** container) override;
  // Keeps the sink until Unadvise or the object's end. The interface has no
  // members, so nothing is ever called on a sink.
  STDMETHODIMP Advise(IUnknown* sink, DWORD* cookie) override;
  STDMETHODIMP Unadvise(DWORD cookie) override;
  STDMETHODIMP EnumConnections(IEnumConnections** connections) override;

 private:
  IUnknown* m_Controlling;
  IConnectionPointContainer* m_Container;
  std::vector<CONNECTDATA> m_Sinks;
  DWORD m_NextCookie = 1;
};

// IEnumConnectionPoints over the object's one connection point.
HRESULT CreateConnectionPointEnumerator(IUnknown* owner, IConnectionPoint* point, IEnumConnectionPoints** out);

}  // namespace qel::com
