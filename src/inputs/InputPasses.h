// The host's inputs and the passes that write them into the program: the feature
// catalogue and selection, program variables and part numbers. Each function works on
// the compile state alone; the session's operations of the same names call them.
#pragma once

#include <string>

#include <pugixml.hpp>

#include "model/PassContext.h"
#include "model/PassResult.h"

namespace qel::inputs {

// ---- Feature codes ----
// Reads /Editor/Harness/QELFeatureCodes; fills m_FeatureCatalogue. False without one.
bool ReadFeatureCatalogue(const PassContext& state);
// Reads m_FeatureCatalogue: the first entry equal to `code`, or null.
const FeatureEntry* FindFeatureCode(const PassContext& state, const std::string& code);
// Host inputs (the session turns what they throw into a result): the catalogue as a
// list; the kit codes of the next selection; the selection into m_Inputs.m_SelectedFeatures.
HRESULT GetFeatureList(const PassContext& state, StringArray& arrFeatureCodes);
HRESULT SetFeatureKitList(const PassContext& state, const StringArray* sKitCodes);
HRESULT SetFeatureList(const PassContext& state, const StringArray* sFeatureCodes);

// ---- Program variables and part numbers ----
// Cuts a host value to 255 bytes and replaces the bytes a program cannot hold.
void SanitizeVariableValue(std::string& value);
// Host input: into m_Inputs.m_ProgramVars or one of the six part variables.
HRESULT SetProgramVar(const PassContext& state, const std::string& sVariable, const std::string& sValue);
// Pass. Reads /Editor/Variables and m_Inputs.m_ProgramVars; rewrites the Var elements.
PassResult ProcessProgramVariables(const PassContext& state);
// Pass. Reads the six part variables; appends one PartNumber element.
PassResult ProcessPartNumbers(const PassContext& state);
// Appends a PartVar element of `name` and `value` to `element`.
bool AppendPartVar(const PassContext& state, pugi::xml_node element, const char* name, const std::string& value);

}  // namespace qel::inputs
