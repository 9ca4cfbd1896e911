/*
 * Reads environment variables, finds the running executable's path and joins path texts. The
 * folder, file name and base name are all cut from executablePath(), which reads the link once and
 * keeps the result for the life of the process. The path helpers work on the text alone and do not
 * look at the disk.
 */
#include "platform/Environment.h"

#include <unistd.h>
#include <QFile>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kavlo {

namespace {

const QChar Slash = QLatin1Char('/');

std::optional<QString> nonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return QFile::decodeName(v);
}

QString readExecutablePath() {
    std::string buf(256, '\0');
    for (;;) {
        // readlink neither ends the text with a null nor reports a cut, so a result that fills the
        // buffer counts as possibly cut.
        const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (std::size_t(n) < buf.size()) {
            buf.resize(std::size_t(n));
            break;
        }
        buf.resize(buf.size() * 2);  // may have been cut: try again with more room
    }
    // A replaced executable still running reads back with this mark.
    static constexpr char Deleted[] = " (deleted)";
    constexpr std::size_t DeletedLen = sizeof(Deleted) - 1;
    if (buf.size() > DeletedLen && buf.compare(buf.size() - DeletedLen, DeletedLen, Deleted) == 0)
        buf.resize(buf.size() - DeletedLen);
    return QFile::decodeName(QByteArray::fromStdString(buf));
}

}  // namespace

std::optional<QString> rawEnvValue(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return QFile::decodeName(v);
}

std::optional<QString> envValue(const char* name) {
    std::optional<QString> v = rawEnvValue(name);
    // Tests whether the variable is set, not its text: ALLUSERSPROFILE set to an empty value is
    // returned as it is, without the fallbacks.
    if (v || std::strcmp(name, "ALLUSERSPROFILE") != 0) return v;
    if (auto xdg = nonEmptyEnv("XDG_DATA_HOME")) return xdg;
    if (auto home = nonEmptyEnv("HOME")) return joinPath(*home, QStringLiteral(".local/share"));
    return std::nullopt;
}

QString executablePath() {
    static const QString path = readExecutablePath();
    return path;
}

QString programFolder() {
    const QString& path = executablePath();
    const qsizetype slash = path.lastIndexOf(Slash);
    return slash < 0 ? QString() : path.left(slash + 1);
}

QString executableFileName() {
    const QString& path = executablePath();
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole text.
    return path.mid(path.lastIndexOf(Slash) + 1);
}

QString executableBaseName() {
    const QString name = executableFileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the last extension goes: "a.tar.gz" gives "a.tar".
    return dot > 0 ? name.left(dot) : name;
}

QString joinPath(const QString& folder, const QString& name) {
    if (folder.isEmpty()) return name;
    const bool folderSlash = folder.endsWith(Slash);
    const bool nameSlash = name.startsWith(Slash);
    // Drops one slash of the two: "a/" and "/b" give "a/b".
    if (folderSlash && nameSlash) return folder + name.mid(1);
    if (folderSlash || nameSlash) return folder + name;
    return folder + Slash + name;
}

QString withTrailingSlash(const QString& folder) {
    if (folder.isEmpty() || folder.endsWith(Slash)) return folder;
    return folder + Slash;
}

}  // namespace kavlo
