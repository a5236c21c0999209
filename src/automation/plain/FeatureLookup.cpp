// The feature-code lookup of qel/FeatureLookup.h over the session's own catalogue.
#include "qel/FeatureLookup.h"

#include <new>

#include "session/CQELCompilerBase.h"

namespace qel {

HRESULT LookUpFeatureCodes(IQELCompiler4& compiler, const std::vector<std::string>& codes,
                           FeatureLookup& answer) noexcept {
  auto* session = dynamic_cast<CQELCompilerBase*>(&compiler);
  if (!session) return E_INVALIDARG;
  try {
    FeatureLookup found;
    // The catalogue is read again from the document, as SetFeatureList reads it.
    if (!session->ReadFeatureCatalogue()) {
      found.matches.assign(codes.size(), std::string());
      answer = std::move(found);
      return S_FALSE;
    }
    for (const FeatureEntry& entry : session->m_FeatureCatalogue) found.catalogue.push_back(entry.name);
    for (const std::string& code : codes) {
      const FeatureEntry* entry = session->FindFeatureCode(code);
      found.matches.push_back(entry ? entry->name : std::string());
    }
    answer = std::move(found);
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace qel
