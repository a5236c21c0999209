// Small master programs for the phase and workflow passes, built from their parts
// so that each test shows only what it is about.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "session/CQELCompilerBase.h"
#include "workflow/StationText.h"

namespace wftest {

// A master program with the given Phase elements, QELFeature elements and
// workflow cells, each part already indented as the editor writes it.
inline std::string Program(const std::string& phases, const std::string& features,
                           const std::string& workflow) {
  return "<?xml version=\"1.0\"?>\n<Editor audit=\"1\">\n\t<Harness>\n\t\t<QELFeatureCodes>" + features +
         "\n\t\t</QELFeatureCodes>\n\t\t<Phases>" + phases + "\n\t\t</Phases>\n\t</Harness>\n\t<Workflow>" +
         workflow + "\n\t</Workflow>\n</Editor>\n";
}

inline std::string Feature(const std::string& name, const std::string& phaseList) {
  return "\n\t\t\t<QELFeature name=\"" + name + "\"><![CDATA[" + phaseList + "]]></QELFeature>";
}

inline std::string Phase(const std::string& attributes) { return "\n\t\t\t<Phase " + attributes + "/>"; }

// Enters the named QELFeature elements into the selected feature set, as the
// feature selection does for the host's codes.
inline void SelectFeatures(qel::CQELCompilerBase& session, std::initializer_list<const char*> codes) {
  pugi::xml_node catalogue = qeltest::Select(session, "/Editor/Harness/QELFeatureCodes");
  for (const char* code : codes) {
    pugi::xml_node found;
    for (pugi::xml_node feature : catalogue.children("QELFeature"))
      if (std::strcmp(feature.attribute("name").value(), code) == 0) found = feature;
    ASSERT_TRUE(found) << "no feature " << code;
    session.m_Inputs.m_SelectedFeatures[code] = found;
  }
}

// The 1-based position of `cell` in the session's list, 0 when it is not there.
inline int PositionOf(const qel::CQELCompilerBase& session, const qel::CWorkflowCell* cell) {
  int n = 0;
  for (const qel::CWorkflowCell& record : session.m_Model->m_WorkflowCells) {
    ++n;
    if (&record == cell) return n;
  }
  return 0;
}

inline const qel::CWorkflowCell& CellAt(const qel::CQELCompilerBase& session, int number) {
  auto it = session.m_Model->m_WorkflowCells.begin();
  std::advance(it, number - 1);
  return *it;
}

// The station text the workflow writer would give the cell, as the session stands.
inline std::string StationTextOf(const qel::CQELCompilerBase& session, const qel::CWorkflowCell& cell) {
  std::string text;
  qel::StationTextOf(qel::StationTexts(session.m_Model->m_StationBins), cell, text);
  return text;
}

}  // namespace wftest
