// The groups of checks the client runs.
#pragma once

#include <string>

namespace client {

void TypeLibraryTests();
void ObjectTests();
void MemberTests(const std::string& dataDir, const std::string& workDir);
void LateBindingTests(const std::string& dataDir, const std::string& workDir);
void MarshallingTests(const std::string& dataDir);
void UnloadTests();
void RegistryTests(bool registered);
// The host compiles of the cases file; each compared with qelc's output and log.
void CompileCaseTests(const std::string& casesFile, const std::string& workDir);

}  // namespace client
