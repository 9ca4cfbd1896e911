#pragma once
// Environment variables, the running executable and path joining.

#include <QString>
#include <optional>

namespace kavlo {

// The value of an environment variable; no value when it is unset (a set but empty variable gives
// an empty text). "ALLUSERSPROFILE", when unset, gets the shared data folder of this user:
// $XDG_DATA_HOME, else $HOME/.local/share (no value when HOME is unset or empty too).
// "PUBLIC" and every other name are read as they are.
std::optional<QString> envValue(const char* name);

// The variable as the environment holds it, without any default.
std::optional<QString> rawEnvValue(const char* name);

// Full path of the running executable (resolved from /proc/self/exe).
QString executablePath();
// Folder of the running executable, ending with "/".
QString programFolder();
// File name of the executable without folder ("Kavlo3x").
QString executableFileName();
// The file name without its extension (the part from the last "." on; a leading "." is kept).
QString executableBaseName();

// folder + name with exactly one "/" between them; an empty folder gives the bare name.
QString joinPath(const QString& folder, const QString& name);
// The text ending with "/" (an empty text stays empty).
QString withTrailingSlash(const QString& folder);

}  // namespace kavlo
