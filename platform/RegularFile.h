#pragma once
// Every data, ini, language and log file of the installation is opened through these, so that
// something else in a file's place cannot hold a program: a named pipe, a device or a folder is
// refused at once, without waiting for a writer or a reader (a pipe opened for writing has none),
// and the caller goes on as for a file that cannot be opened. The writers that replace a whole file
// (files::copyFile, copyRegularFile, writeFileAtomic) likewise replace only a regular file, through
// a link or not, and fail with EINVAL for anything else in its place. Never throws.

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>

#include "platform/Files.h"

class QFile;

namespace kavlo::files {

// `flags` are open(2)'s access and creation flags; the descriptor is close-on-exec and blocking
// again. -1 on failure, with errno (ENOENT for a missing file, EINVAL for one that is not a
// regular file).
int openRegular(const QByteArray& nativePath, int flags, int createMode = 0666);
int openRegular(const QString& path, int flags, int createMode = 0666);
// The same for a QFile of its fileName(), which then owns the descriptor. The modes are QFile's
// (WriteOnly alone truncates, Append and ReadWrite create).
bool openRegular(QFile& file, QIODevice::OpenMode mode);
// The same as a stdio stream, in fopen's modes ("rb", "r+b", "ab", "ab+", "wb").
std::FILE* openRegularStream(const QByteArray& nativePath, const char* mode);

// files::copyFile that `cancelled` (asked between blocks) can break off; `to` is then as it was.
// A copy broken off fails with ECANCELED.
WriteResult copyRegularFile(const QString& from, const QString& to, bool failIfExists, const std::function<bool()>& cancelled);

// Why a file call failed, in words for a log line or a box: strerror's text, and for EINVAL (what
// openRegular and the replacing writers say of a name that is no regular file) "not a regular file".
QString failureReason(int err);

enum class FilePart { Head, Tail };
// At most `limit` bytes of a regular file (-1: all of it): its first ones, or with Tail its last
// ones. `size` gets the file's size at the read. Nothing when the file cannot be opened or read
// (errno as openRegular leaves it).
std::optional<QByteArray> readRegularFile(const QString& path, std::int64_t limit = -1, FilePart part = FilePart::Head,
                                          std::int64_t* size = nullptr);

// The largest ini-format file the formats allow is a system setup file with every device of every
// zone set up and placed in 3D: 114 MiB (settings and options files stay far below). This bound
// leaves more than twice that: a larger file is no such file of ours and is not read into memory,
// as one that cannot be read (EFBIG).
inline constexpr std::int64_t kMaxIniFileBytes = std::int64_t(256) << 20;

// The whole of a file that is at most `maxSize` bytes: a larger one (also one that grows past it
// while it is read) is not read, as one that cannot be, with errno EFBIG.
std::optional<QByteArray> readBoundedFile(const QString& path, std::int64_t maxSize);

}  // namespace kavlo::files
