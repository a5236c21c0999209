/*
 * Creates compiler sessions behind the public interface and sets m_SyncOnSave by casting back to
 * the session class, answering E_INVALIDARG for another implementation.
 */
#include "qel/IQELCompiler4.h"
#include "qel/SaveOptions.h"
#include "session/CQELCompilerBase.h"

namespace qel {

std::unique_ptr<IQELCompiler4> CreateQELCompiler() { return std::make_unique<CQELCompilerBase>(); }

HRESULT SetSyncOnSave(IQELCompiler4& compiler, bool sync) {
  auto* session = dynamic_cast<CQELCompilerBase*>(&compiler);
  if (!session) return E_INVALIDARG;
  session->m_SyncOnSave = sync;
  return S_OK;
}

}  // namespace qel
