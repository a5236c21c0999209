// The harness: fixture loading and the floating pins. Each function works on the
// compile state alone; the session's operations of the same names call them.
#pragma once

#include <string>
#include <vector>

#include <pugixml.hpp>

#include "model/Connection.h"
#include "model/PassContext.h"
#include "model/PassResult.h"

namespace qel::harness {

// Host input: keeps a copy of the two-dimensional table in m_Inputs.m_FloatingPins.
HRESULT SetFloatingPins(const PassContext& state, const StringArray* arrFloatingPinData);
// Pass. Reads /Editor/Harness/Fixtures; fills m_Model->m_Fixtures and the part registry.
PassResult LoadHarness(const PassContext& state);
// Loads every Fixture child of `fixturesElement` that the compile keeps.
bool LoadFixtures(const PassContext& state, pugi::xml_node fixturesElement);
// Reads m_Model->m_Fixtures and m_Inputs.m_FavorAltFixtureNames: the first fixture of that name, or null.
CZRFixture* FindFixture(const PassContext& state, const std::string& name);
// Pass. Reads m_Inputs.m_FloatingPins, the catalogue, m_Model->m_SelectedPhases and m_Model->m_Fixtures; fills the
// two floating-pin collections and rebuilds the phases whose connections moved.
PassResult ProcessFloatingPins(const PassContext& state);
// Pass, after the last that reads the part model (m_Model->m_Fixtures, the pins and the
// registry's table: the phase groups name a common end's pin): the model goes before
// the workflow is written and the program saved, whose memory then takes its place
// instead of adding to the compile's peak. Always true.
PassResult ReleaseHarness(const PassContext& state);
// Applies the entries of one phase to one connection; true when it changed.
bool FloatConnection(const PassContext& state, CConnection& connection, std::vector<CFloatingPin>& pins);

}  // namespace qel::harness
