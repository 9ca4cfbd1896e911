#include "testing/Helpers.h"

#include <QDir>
#include <QFileInfo>

#include "platform/Environment.h"

namespace kavlo::testing {

QString programDir() {
    if (auto dir = rawEnvValue("KAVLO_PROGRAM_DIR"); dir && !dir->isEmpty()) return withTrailingSlash(*dir);
    // tests live in <build>/tests/, programs in <build>/bin/
    return withTrailingSlash(QFileInfo(programFolder() + QStringLiteral("../bin")).absoluteFilePath());
}

QString testHelperPath() {
    return programDir() + QStringLiteral("kavlo_test_helper");
}

}  // namespace kavlo::testing
