// What the host's calls hand a compile before it runs: the names of the files and the
// program, the switches, the selection of features and kits, the program and part
// variables and the floating-pin table. The host's operations write it; the passes
// read it, but for the program-variable pass, which adds the master program's own
// variables to those the host gave (a host value wins).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "model/ProgramVarTable.h"
#include "qel/StringArray.h"

namespace qel {

struct CompileInputs {
  std::string m_SaveFileName;
  std::string m_ProgramName;
  std::string m_QELFileName;
  int m_NoFeatureCodeAsError = 0;
  int m_KitListSet = 0;
  // From the compile's options: 'a', 'f' and "s<char>".
  int m_FavorAltFixtureNames = 0;
  int m_FeatureNamesForFloatingPins = 0;
  std::string m_WireNameSeparator;
  // The selection: each chosen code with its catalogue element.
  std::map<std::string, pugi::xml_node> m_SelectedFeatures;
  std::vector<std::string> m_KitCodes;
  CProgramVarTable m_ProgramVars;
  std::string m_PartVarPRT, m_PartVarREV, m_PartVarIF6, m_PartVarIF7, m_PartVarIF8, m_PartVarIF9;
  std::unique_ptr<StringArray> m_FloatingPins;
  // Runs every pass and stamps the program but writes no file, so a report or a check
  // can compile a variant in memory; no output file name is needed then.
  bool m_DryRun = false;
};

}  // namespace qel
