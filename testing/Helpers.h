#pragma once
// Finding the programs the build puts into the program folder.

#include <QString>

namespace kavlo::testing {

// The build's program folder, ending with "/": $KAVLO_PROGRAM_DIR (CTest sets it), else the folder
// "bin/" beside the folder of the running test executable.
QString programDir();

// programDir() + "kavlo_test_helper".
QString testHelperPath();

}  // namespace kavlo::testing
