// What a late-bound caller passes for the string and array parameters, brought to
// the types the interfaces declare before the platform's DispInvoke sees them.
//
// The interfaces take BSTR* and SAFEARRAY(BSTR)*. A script engine passes something
// else: VBScript a VARIANT by reference holding its variable (a BSTR, Empty, or a
// SAFEARRAY of VARIANTs), JScript its values by value and its arrays as script
// objects with a `length` and numbered elements. Each such argument is converted
// into a BSTR or a SAFEARRAY of BSTR owned here and passed on by reference; after a
// successful call the results of the [in, out] parameters go back into the
// caller's variables in the form they came in. An argument that cannot be
// converted is DISP_E_TYPEMISMATCH with its position in puArgErr, before any
// member runs.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <vector>

namespace qel::com {

// How one parameter of a member is read and, for the in/out ones, written back.
enum class DispatchParameter {
  Text,        // [in] BSTR*
  Status,      // [in, out] BSTR*: the compile status
  List,        // SAFEARRAY(BSTR)*, one dimension, read only
  Table,       // SAFEARRAY(BSTR)*, two dimensions, read only
  FeatureList  // SAFEARRAY(BSTR)*, replaced by the member
};

// The members with string or array parameters, by dispatch identifier. `since` is
// the first interface version (1 to 4) that has the member; `optional` says that a
// caller may leave the only argument out and take the result as the call's value.
struct DispatchMember {
  DISPID id;
  int since;
  bool optional;
  std::vector<DispatchParameter> parameters;
};

// The member of an interface of `version` with that identifier, or null when it has
// no string or array parameters (or the interface does not have it).
const DispatchMember* FindDispatchMember(DISPID id, int version);

class DispatchArguments {
 public:
  explicit DispatchArguments(const DispatchMember& member) : m_Member(member) {}
  ~DispatchArguments();
  DispatchArguments(const DispatchArguments&) = delete;
  DispatchArguments& operator=(const DispatchArguments&) = delete;

  // Converts the caller's arguments. S_OK: call with Params(). S_FALSE: the call is
  // left to the platform as it came (named arguments, a wrong count), so its own
  // codes answer. A failure is DISP_E_TYPEMISMATCH (or DISP_E_ARRAYISLOCKED for a
  // variable that cannot take a new array) with *argumentError set.
  HRESULT Prepare(DISPPARAMS* given, UINT* argumentError);
  DISPPARAMS* Params() { return &m_Params; }

  // After a successful call: the in/out results into the caller's variables and,
  // when the caller asked for a value, into `result` (the status text, or the
  // feature list as an array of VARIANTs, which VBScript and JScript read).
  HRESULT Finish(VARIANT* result);

 private:
  struct Slot {
    DispatchParameter kind;
    VARIANT* caller = nullptr;  // the caller's argument; null when left out
    BSTR text = nullptr;        // owned
    SAFEARRAY* array = nullptr;  // owned
    bool passedThrough = false;  // the caller's argument went on unchanged
  };

  HRESULT PrepareOne(Slot& slot, VARIANT& converted);
  HRESULT WriteBack(Slot& slot);

  const DispatchMember& m_Member;
  std::vector<Slot> m_Slots;        // in the order of the parameters
  std::vector<VARIANT> m_Converted;  // in the order of rgvarg (last parameter first)
  DISPPARAMS m_Params{nullptr, nullptr, 0, 0};
};

}  // namespace qel::com
