// What the type library must say: the members of each interface in the order of
// its function table, with dispatch identifiers, kinds, help strings and
// parameters. The tests of the type library and of late binding both read it.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

namespace client {

struct ParamShape {
  const wchar_t* name;  // nullptr: unnamed
  USHORT flags;         // PARAMFLAG_FIN / FOUT / FRETVAL
  const char* type;     // "BSTR*", "SAFEARRAY(BSTR)*", "QELLOGLEVEL", "VARIANT_BOOL*", ...
};

struct MemberShape {
  const wchar_t* name;
  DISPID id;
  INVOKEKIND kind;
  const wchar_t* help;
  std::vector<ParamShape> params;
};

struct InterfaceShape {
  const wchar_t* name;
  const IID* iid;
  const CLSID* clsid;
  const wchar_t* className;
  const char* progId;  // version-independent
  const wchar_t* help;
  const wchar_t* classHelp;
  std::vector<MemberShape> members;
};

// IQELCompiler, IQELCompiler2, IQELCompiler3, IQELCompiler4, in that order.
const std::vector<InterfaceShape>& Interfaces();

}  // namespace client
