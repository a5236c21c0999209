// The type library as the platform reads it back: identities, version, locale,
// help strings, the enumeration, the four interfaces member by member in function
// table order, the event interface and the classes.
#include "Tests.h"

#include <string>

#include "Harness.h"
#include "Interfaces.h"
#include "ZRQELCompiler.h"

namespace client {

namespace {

// Renders a type description in the spelling the expected tables use, so a parameter type can be
// compared as one string. Pointers and arrays recurse through lptdesc: a pointer to a SAFEARRAY of
// VT_BSTR becomes "SAFEARRAY(BSTR)*", and two pointer levels around a named interface put "**"
// after its name.
std::string TypeText(ITypeInfo* info, const TYPEDESC& type) {
  switch (type.vt) {
    case VT_PTR:
      return TypeText(info, *type.lptdesc) + "*";
    case VT_SAFEARRAY:
      return "SAFEARRAY(" + TypeText(info, *type.lptdesc) + ")";
    case VT_BSTR:
      return "BSTR";
    case VT_BOOL:
      return "VARIANT_BOOL";
    case VT_HRESULT:
      return "HRESULT";
    case VT_I4:
      return "LONG";
    // A hreftype has meaning only within the type info that holds it, so info must be the one the
    // function description was read from. The handle is resolved there and the referenced type
    // supplies its own name.
    case VT_USERDEFINED: {
      Ptr<ITypeInfo> referenced;
      // An unresolvable reference becomes text that matches no expected type, so the parameter
      // check fails and prints it.
      if (FAILED(info->GetRefTypeInfo(type.hreftype, referenced.Out()))) return "<bad reference>";
      BSTR name = nullptr;
      referenced->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
      std::string text = FromBstr(name);
      SysFreeString(name);
      return text;
    }
    // Unlisted types keep their number, so VT_VARIANT shows as "vt12" in the failure detail.
    default:
      return "vt" + std::to_string(type.vt);
  }
}

// Gives the name of a member, or of the type itself for MEMBERID_NIL, and on request the help
// string from the same call. The HRESULT is not looked at: both strings start as null, and a null
// one is turned into an empty string, so a missing name shows up as a failed comparison in the
// caller.
std::wstring Documentation(ITypeInfo* info, MEMBERID id, std::wstring* help = nullptr) {
  BSTR name = nullptr, doc = nullptr;
  info->GetDocumentation(id, &name, &doc, nullptr, nullptr);
  // A wstring must not be built from a null pointer, and a null BSTR is a legal way to hand back
  // an empty string. The text is copied here because both BSTRs belong to this function and are
  // freed below.
  std::wstring result = name ? name : L"";
  if (help) *help = doc ? doc : L"";
  SysFreeString(name);
  SysFreeString(doc);
  return result;
}

void CheckLibrary(ITypeLib* library) {
  TLIBATTR* attributes = nullptr;
  // Without the attributes there is nothing to dereference, so the remaining library checks are
  // left out as well.
  if (!Check(SUCCEEDED(library->GetLibAttr(&attributes)), "library attributes")) return;
  Check(IsEqualGUID(attributes->guid, LIBID_ZRQELCompilerLib), "library identity {96D7F378-...}");
  Check(attributes->wMajorVerNum == 1 && attributes->wMinorVerNum == 1, "library version 1.1");
  Check(attributes->lcid == 1033, "library locale 1033", std::to_string(attributes->lcid));
  // The attribute block belongs to the library and goes back through its own release call; no
  // field of it may be read after this.
  library->ReleaseTLibAttr(attributes);

  BSTR name = nullptr, help = nullptr;
  // Index -1 asks for the documentation of the library itself instead of one of its types.
  library->GetDocumentation(-1, &name, &help, nullptr, nullptr);
  Check(FromBstr(name) == "ZRQELCompilerLib", "library name", FromBstr(name));
  Check(FromBstr(help) == "ZRQELCompiler 1.1 Type Library", "library help string", FromBstr(help));
  SysFreeString(name);
  SysFreeString(help);
  // Four interfaces, the enumeration, the event interface and four classes.
  Check(library->GetTypeInfoCount() == 10, "ten types in the library", std::to_string(library->GetTypeInfoCount()));
}

void CheckEnumeration(ITypeLib* library) {
  Ptr<ITypeInfo> info;
  for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
    TYPEKIND kind;
    // The search goes by kind and not by name, so an enumeration with a wrong name is still found
    // and then fails at the name check below.
    if (SUCCEEDED(library->GetTypeInfoType(i, &kind)) && kind == TKIND_ENUM) library->GetTypeInfo(i, info.Out());
  }
  if (!Check(bool(info), "the library holds an enumeration")) return;
  std::wstring help;
  Check(Documentation(info.Get(), MEMBERID_NIL, &help) == L"QELLOGLEVEL", "enumeration name QELLOGLEVEL");
  Check(help == L"Constants that define the error level of the compiler", "enumeration help string", Utf8(help));
  TYPEATTR* attributes = nullptr;
  info->GetTypeAttr(&attributes);
  Check(attributes && attributes->cVars == 4, "four enumerators");
  const wchar_t* names[] = {L"LEVEL_ERROR", L"LEVEL_WARNING", L"LEVEL_ALL", L"LEVEL_DEBUG"};
  // The loop is bound by the reported count and by the four expected names. A fifth enumerator
  // fails the count check above but does not read past the array.
  for (UINT i = 0; attributes && i < attributes->cVars && i < 4; ++i) {
    VARDESC* var = nullptr;
    if (FAILED(info->GetVarDesc(i, &var))) continue;
    std::wstring name = Documentation(info.Get(), var->memid);
    // lpvarValue shares a union with another field and holds a value only for VAR_CONST. The
    // substitute -1 lies outside the expected 0 to 3, so a variable that is no constant fails the
    // check.
    LONG value = var->varkind == VAR_CONST && var->lpvarValue ? V_I4(var->lpvarValue) : -1;
    // The expected value is the position itself: LEVEL_ERROR is 0, LEVEL_WARNING 1, LEVEL_ALL 2
    // and LEVEL_DEBUG 3. Reordering the names array therefore changes the values that are
    // demanded.
    Check(name == names[i] && value == static_cast<LONG>(i), "enumerator " + Utf8(names[i]) + " = " + std::to_string(i),
          Utf8(name) + " = " + std::to_string(value));
    info->ReleaseVarDesc(var);
  }
  if (attributes) info->ReleaseTypeAttr(attributes);
}

// Compares one interface with its entry in the shape table. A dual interface has two descriptions:
// the lookup by GUID yields the dispatch view, used for name, help and flags, and the
// function-table view reached from it supplies the base interface, the table positions and the
// parameters.
void CheckInterface(ITypeLib* library, const InterfaceShape& shape) {
  const std::string where = Utf8(shape.name);
  Ptr<ITypeInfo> dispatchView;
  if (!CheckHr(library->GetTypeInfoOfGuid(*shape.iid, dispatchView.Out()), S_OK, where + " in the library")) return;
  std::wstring help;
  Check(Documentation(dispatchView.Get(), MEMBERID_NIL, &help) == shape.name, where + " name");
  Check(help == shape.help, where + " help string", Utf8(help));

  TYPEATTR* attributes = nullptr;
  dispatchView->GetTypeAttr(&attributes);
  // The masked comparison asks for all three bits together and tolerates further flags; a plain
  // test for non-zero would accept any one of them.
  const WORD dual = TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE | TYPEFLAG_FDISPATCHABLE;
  Check(attributes->typekind == TKIND_DISPATCH && (attributes->wTypeFlags & dual) == dual,
        where + " is a dual, non-extensible interface", "flags " + std::to_string(attributes->wTypeFlags));
  dispatchView->ReleaseTypeAttr(attributes);

  // The function-table view.
  HREFTYPE reference = 0;
  Ptr<ITypeInfo> table;
  // Index -1 is the platform's special request for the other half of a dual interface. It fails
  // for an interface that is not dual, and then no member can be checked, so the function ends
  // here.
  if (!Check(SUCCEEDED(dispatchView->GetRefTypeOfImplType(static_cast<UINT>(-1), &reference)) &&
                 SUCCEEDED(dispatchView->GetRefTypeInfo(reference, table.Out())),
             where + " has a function-table view"))
    return;
  table->GetTypeAttr(&attributes);
  Check(attributes->typekind == TKIND_INTERFACE, where + " function table is an interface");
  // Automation-compatible: the platform's type-library marshaller serves it.
  Check((attributes->wTypeFlags & (dual | TYPEFLAG_FOLEAUTOMATION)) == (dual | TYPEFLAG_FOLEAUTOMATION),
        where + " function table is dual, automation-compatible and non-extensible",
        "flags " + std::to_string(attributes->wTypeFlags));
  Check(attributes->cImplTypes == 1, where + " derives from one interface");
  Check(attributes->cFuncs == shape.members.size(), where + " has " + std::to_string(shape.members.size()) + " members",
        std::to_string(attributes->cFuncs));
  // The count is copied out because the attribute block is released before the loop that needs it.
  const UINT functions = attributes->cFuncs;
  table->ReleaseTypeAttr(attributes);

  // Derived directly from IDispatch (not from the interface before it).
  Ptr<ITypeInfo> base;
  // In the function-table view, index 0 is the direct parent. The variable reference is reused,
  // since the handle of the table view has already been resolved.
  if (SUCCEEDED(table->GetRefTypeOfImplType(0, &reference)) && SUCCEEDED(table->GetRefTypeInfo(reference, base.Out()))) {
    Check(Documentation(base.Get(), MEMBERID_NIL) == L"IDispatch", where + " derives from IDispatch",
          Utf8(Documentation(base.Get(), MEMBERID_NIL)));
  } else {
    Check(false, where + " base interface readable");
  }

  // Stops at the shorter of the two lists. A difference in length has been reported by the member
  // count above, so neither side is indexed beyond its end.
  for (UINT i = 0; i < functions && i < shape.members.size(); ++i) {
    const MemberShape& member = shape.members[i];
    const std::string at = where + " member " + std::to_string(i + 1) + " " + Utf8(member.name) +
                           (member.kind == INVOKE_PROPERTYPUT ? " (write)" : member.kind == INVOKE_PROPERTYGET ? " (read)" : "");
    FUNCDESC* function = nullptr;
    if (!Check(SUCCEEDED(table->GetFuncDesc(i, &function)), at + " readable")) continue;
    Check(function->memid == member.id, at + " dispatch id " + std::to_string(member.id), std::to_string(function->memid));
    Check(function->invkind == member.kind, at + " kind", std::to_string(function->invkind));
    // Seven entries of IUnknown and IDispatch come first.
    Check(function->oVft == static_cast<SHORT>((7 + i) * sizeof(void*)), at + " table position",
          std::to_string(function->oVft));
    // In this view the real return type is the HRESULT. A value handed back to script callers
    // appears as a parameter marked retval and counts in the parameter list.
    Check(function->funckind == FUNC_PUREVIRTUAL && function->callconv == CC_STDCALL &&
              function->elemdescFunc.tdesc.vt == VT_HRESULT,
          at + " returns HRESULT");
    Check(function->cParams == static_cast<SHORT>(member.params.size()), at + " parameter count",
          std::to_string(function->cParams));
    for (SHORT p = 0; p < function->cParams && p < static_cast<SHORT>(member.params.size()); ++p) {
      const ELEMDESC& element = function->lprgelemdescParam[p];
      std::string type = TypeText(table.Get(), element.tdesc);
      // Only direction and retval bits take part, so other flags, such as optional, cause no
      // mismatch. An out parameter that is also the return value has 2 + 8 = 10, the number shown
      // in the failure detail.
      USHORT flags = element.paramdesc.wParamFlags & (PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
      Check(type == member.params[p].type && flags == member.params[p].flags,
            at + " parameter " + std::to_string(p + 1) + " " + member.params[p].type,
            type + " flags " + std::to_string(flags));
    }
    // Names and help strings are kept per identifier; a property's read accessor
    // is the one listed first.
    if (member.kind != INVOKE_PROPERTYPUT) {
      // There is room for the member name and three parameter names. GetNames fills no more than
      // it is told, so a member with four parameters would need a larger array and a larger limit
      // in the call.
      BSTR names[4] = {};
      UINT count = 0;
      table->GetNames(member.id, names, 4, &count);
      // The first name is the member's own and the parameters follow, so two parameters must give
      // a count of 3. This test runs first and keeps the index n - 1 within the expected
      // parameters in the loop below.
      bool named = count == member.params.size() + 1 &&
                   names[0] && FromBstr(names[0]) == Utf8(member.name);
      for (UINT n = 1; named && n < count; ++n)
        named = member.params[n - 1].name && FromBstr(names[n]) == Utf8(member.params[n - 1].name);
      Check(named, at + " names of member and parameters",
            count ? FromBstr(names[0]) + " +" + std::to_string(count - 1) : "none");
      // Each string returned by GetNames is owned by the caller, including those after the first
      // mismatch.
      for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
      std::wstring memberHelp;
      Documentation(table.Get(), member.id, &memberHelp);
      Check(memberHelp == member.help, at + " help string", Utf8(memberHelp));
    }
    // Has to stay at the end of the turn, because the parameter descriptions read above live
    // inside this block.
    table->ReleaseFuncDesc(function);
  }
}

void CheckEvents(ITypeLib* library) {
  Ptr<ITypeInfo> info;
  if (!CheckHr(library->GetTypeInfoOfGuid(DIID__IQELCompilerEvents, info.Out()), S_OK, "_IQELCompilerEvents in the library"))
    return;
  std::wstring help;
  Check(Documentation(info.Get(), MEMBERID_NIL, &help) == L"_IQELCompilerEvents", "event interface name");
  Check(help == L"_IQELCompilerEvents Interface", "event interface help string", Utf8(help));
  TYPEATTR* attributes = nullptr;
  info->GetTypeAttr(&attributes);
  // The missing dual flag means that there is no function table to describe, so this interface is
  // not run through CheckInterface.
  Check(attributes->typekind == TKIND_DISPATCH && !(attributes->wTypeFlags & TYPEFLAG_FDUAL),
        "event interface is dispatch-only");
  // A dispatch interface counts methods in cFuncs and properties in cVars, so both must be zero
  // for it to be empty.
  Check(attributes->cFuncs == 0 && attributes->cVars == 0, "event interface has no members",
        std::to_string(attributes->cFuncs) + " functions");
  info->ReleaseTypeAttr(attributes);
}

// Checks a class against the same shape entry that describes its default interface. With
// namesEvents set the class must list exactly two interfaces, otherwise exactly one, so an event
// interface on the wrong class is caught too.
void CheckClass(ITypeLib* library, const InterfaceShape& shape, bool namesEvents) {
  const std::string where = Utf8(shape.className);
  Ptr<ITypeInfo> info;
  if (!CheckHr(library->GetTypeInfoOfGuid(*shape.clsid, info.Out()), S_OK, where + " in the library")) return;
  std::wstring help;
  Check(Documentation(info.Get(), MEMBERID_NIL, &help) == shape.className, where + " name");
  Check(help == shape.classHelp, where + " help string", Utf8(help));
  TYPEATTR* attributes = nullptr;
  info->GetTypeAttr(&attributes);
  Check(attributes->typekind == TKIND_COCLASS && (attributes->wTypeFlags & TYPEFLAG_FCANCREATE), where + " is creatable");
  const UINT implemented = attributes->cImplTypes;
  Check(implemented == (namesEvents ? 2u : 1u), where + (namesEvents ? " names two interfaces" : " names one interface"),
        std::to_string(implemented));
  info->ReleaseTypeAttr(attributes);
  for (UINT i = 0; i < implemented; ++i) {
    HREFTYPE reference = 0;
    Ptr<ITypeInfo> named;
    INT flags = 0;
    info->GetImplTypeFlags(i, &flags);
    // An unreadable entry is reported as a failure of its own, and the loop goes on to the next
    // one.
    if (FAILED(info->GetRefTypeOfImplType(i, &reference)) || FAILED(info->GetRefTypeInfo(reference, named.Out()))) {
      Check(false, where + " interface " + std::to_string(i) + " readable");
      continue;
    }
    std::wstring name = Documentation(named.Get(), MEMBERID_NIL);
    // Position matters: entry 0 is the default interface and entry 1 the event source. Flags are
    // compared for equality here, so an additional flag such as restricted fails the check.
    if (i == 0)
      Check(name == shape.name && flags == IMPLTYPEFLAG_FDEFAULT, where + " default interface " + Utf8(shape.name),
            Utf8(name) + " flags " + std::to_string(flags));
    else
      Check(name == L"_IQELCompilerEvents" && flags == (IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE),
            where + " default source interface _IQELCompilerEvents", Utf8(name) + " flags " + std::to_string(flags));
  }
}

}  // namespace

void TypeLibraryTests() {
  BeginGroup("type library");
  Ptr<ITypeLib> library;
  // The library is found through its registration, not through a file path, so it must have been
  // registered before this group runs. If it does not load, the other checks have nothing to work
  // on.
  if (!CheckHr(LoadRegTypeLib(LIBID_ZRQELCompilerLib, 1, 1, 1033, library.Out()), S_OK,
               "the registered type library loads"))
    return;
  CheckLibrary(library.Get());
  CheckEnumeration(library.Get());
  for (const InterfaceShape& shape : Interfaces()) CheckInterface(library.Get(), shape);
  CheckEvents(library.Get());
  // The clsid comparison is between addresses, not GUID contents. The shape entry must point at
  // the CLSID_QELCompiler constant itself; a pointer to an equal copy would count as a class
  // without events.
  for (const InterfaceShape& shape : Interfaces()) CheckClass(library.Get(), shape, shape.clsid == &CLSID_QELCompiler);
}

}  // namespace client
