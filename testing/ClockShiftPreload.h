#pragma once
// A test moves the wall clock of the programs it starts by naming a shift file in their
// environment: KAVLO_CLOCK_SHIFT_FILE=<file whose first 8 bytes are signed milliseconds,
// little-endian, changed in place>. The launchers (RunningKavlo3x, the controlcentre tests'
// Kavlo3xProcess) call this on the environment they start a program with, which preloads
// testing/clockshift into it.

#include <QProcessEnvironment>

namespace kavlo::testing {

// When `env` names a shift file: LD_PRELOAD gets the clock shift library (after the sanitizer's
// runtime, which must come first, when this test runs under it). Otherwise `env` stays as it is.
void addClockShiftPreload(QProcessEnvironment& env);
// `library` added to LD_PRELOAD in `env`, after the sanitizer's runtime when this test runs under it.
void addPreload(QProcessEnvironment& env, const QString& library);

}  // namespace kavlo::testing
