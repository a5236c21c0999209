// The program's entry point, the one place where the platforms differ: on Windows
// the arguments arrive as UTF-16 (wmain) and become the UTF-8 text that every
// other part of the program and the engine take, and the standard streams are
// switched to binary so the status lines are the same bytes as elsewhere.
#pragma once

namespace qelc {

// The whole program: arguments in UTF-8, argv[argc] null.
int Run(int argc, char** argv);

}  // namespace qelc
