# The engine's sources, listed once for every build that compiles the engine (the
# native library and the automation server's cross build). Set QEL_ENGINE_ROOT to the
# checkout before including this file; a new source file is added here by hand.
set(QEL_ENGINE_SOURCES
  # document: the program document, its loading and saving, the XML helpers
  ${QEL_ENGINE_ROOT}/src/document/AllocationHook.cpp
  ${QEL_ENGINE_ROOT}/src/document/AttributeView.cpp
  ${QEL_ENGINE_ROOT}/src/document/DocumentIO.cpp
  ${QEL_ENGINE_ROOT}/src/document/DocumentSave.cpp
  ${QEL_ENGINE_ROOT}/src/document/DocumentType.cpp
  ${QEL_ENGINE_ROOT}/src/document/NetRun.cpp
  ${QEL_ENGINE_ROOT}/src/document/PageMemory.cpp
  ${QEL_ENGINE_ROOT}/src/document/PlatformFile.cpp
  ${QEL_ENGINE_ROOT}/src/document/ProgramDocument.cpp
  ${QEL_ENGINE_ROOT}/src/document/SourceLines.cpp
  ${QEL_ENGINE_ROOT}/src/document/WellFormed.cpp
  ${QEL_ENGINE_ROOT}/src/document/XmlAccess.cpp
  ${QEL_ENGINE_ROOT}/src/document/XmlText.cpp
  # model: the data the passes share
  ${QEL_ENGINE_ROOT}/src/model/CompileState.cpp
  ${QEL_ENGINE_ROOT}/src/model/PassContext.cpp
  ${QEL_ENGINE_ROOT}/src/model/Connection.cpp
  ${QEL_ENGINE_ROOT}/src/model/DiagnosticCodes.cpp
  ${QEL_ENGINE_ROOT}/src/model/Diagnostics.cpp
  ${QEL_ENGINE_ROOT}/src/model/Explanation.cpp
  ${QEL_ENGINE_ROOT}/src/model/FeatureCodes.cpp
  ${QEL_ENGINE_ROOT}/src/model/ProgramVarTable.cpp
  ${QEL_ENGINE_ROOT}/src/model/StringArray.cpp
  ${QEL_ENGINE_ROOT}/src/model/ZRPart.cpp
  # nets: a phase's connections read out and written back as nets
  ${QEL_ENGINE_ROOT}/src/nets/Regrouping.cpp
  # the passes
  ${QEL_ENGINE_ROOT}/src/inputs/Features.cpp
  ${QEL_ENGINE_ROOT}/src/inputs/PartNumbers.cpp
  ${QEL_ENGINE_ROOT}/src/inputs/ProgramVariables.cpp
  ${QEL_ENGINE_ROOT}/src/workflow/PhaseCatalogue.cpp
  ${QEL_ENGINE_ROOT}/src/workflow/PhaseGroups.cpp
  ${QEL_ENGINE_ROOT}/src/workflow/StationText.cpp
  ${QEL_ENGINE_ROOT}/src/workflow/UnusedPhases.cpp
  ${QEL_ENGINE_ROOT}/src/workflow/WorkflowGeneration.cpp
  ${QEL_ENGINE_ROOT}/src/workflow/WorkflowReader.cpp
  ${QEL_ENGINE_ROOT}/src/harness/FixtureLoading.cpp
  ${QEL_ENGINE_ROOT}/src/harness/FloatingPins.cpp
  # compile: the CRC-32 that stamps a compiled program
  ${QEL_ENGINE_ROOT}/src/compile/Crc32.cpp
  # session: the engine object, its host-facing operations, the compile driver and
  # the output stage
  ${QEL_ENGINE_ROOT}/src/session/CompileDriver.cpp
  ${QEL_ENGINE_ROOT}/src/session/Output.cpp
  ${QEL_ENGINE_ROOT}/src/session/HostInputs.cpp
  ${QEL_ENGINE_ROOT}/src/session/Passes.cpp
  ${QEL_ENGINE_ROOT}/src/session/Load.cpp
  ${QEL_ENGINE_ROOT}/src/session/Session.cpp
  # the plain (non-automation) host interface
  ${QEL_ENGINE_ROOT}/src/automation/plain/Factory.cpp
  ${QEL_ENGINE_ROOT}/src/automation/plain/FeatureLookup.cpp
  ${QEL_ENGINE_ROOT}/src/automation/plain/ProgramStamp.cpp
  ${QEL_ENGINE_ROOT}/src/automation/plain/SharedMaster.cpp
  # the names of the result codes, which every command line prints
  ${QEL_ENGINE_ROOT}/src/api/Results.cpp)

# The checks of a master program and its variants: the native library only.
set(QEL_CHECK_SOURCES
  ${QEL_ENGINE_ROOT}/src/check/Check.cpp
  ${QEL_ENGINE_ROOT}/src/check/MasterCheck.cpp
  ${QEL_ENGINE_ROOT}/src/check/SourceMap.cpp
  ${QEL_ENGINE_ROOT}/src/check/TableCheck.cpp
  ${QEL_ENGINE_ROOT}/src/check/VariantCheck.cpp)

# The interface of values (qel/qel.h) over the session interface and the checks: the
# native library only.
set(QEL_VALUE_SOURCES
  ${QEL_ENGINE_ROOT}/src/api/Values.cpp)

# What a compile decided, written as reports and comparisons: the native library
# only; the automation server carries the explanation model without them.
set(QEL_REPORT_SOURCES
  ${QEL_ENGINE_ROOT}/src/report/HtmlReport.cpp
  ${QEL_ENGINE_ROOT}/src/report/ProgramDiff.cpp
  ${QEL_ENGINE_ROOT}/src/report/Report.cpp
  ${QEL_ENGINE_ROOT}/src/report/TextReport.cpp)
