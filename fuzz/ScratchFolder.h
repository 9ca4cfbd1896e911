// What the panel's fuzz targets share: a failed check that aborts with its place, and a scratch
// folder (memory-backed when there is one) that is removed with what the target made in it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "fuzz/FuzzCheck.h"
#include "platform/Files.h"

namespace kavlo::fuzz {

class ScratchFolder {
public:
    // `made` and `folders` (relative, deepest last) are removed at exit.
    ScratchFolder(const char* name, QStringList made, QStringList folders = {})
        : m_files(std::move(made)), m_folders(std::move(folders)) {
        QByteArray pattern = (files::folderExists(QStringLiteral("/dev/shm")) ? "/dev/shm/" : "/tmp/") +
                             QByteArray(name) + "_XXXXXX";
        const char* d = ::mkdtemp(pattern.data());
        FUZZ_CHECK(d != nullptr);
        m_path = QString::fromLocal8Bit(d) + QLatin1Char('/');
        for (const QString& f : m_folders) FUZZ_CHECK(files::makeFolder(m_path + f));
    }
    ~ScratchFolder() {
        for (const QString& f : m_files) files::deleteFile(m_path + f);
        for (qsizetype i = m_folders.size() - 1; i >= 0; --i) ::rmdir((m_path + m_folders[i]).toLocal8Bit().constData());
        ::rmdir(m_path.toLocal8Bit().constData());
    }
    const QString& path() const { return m_path; }
    QString file(const QString& name) const { return m_path + name; }

private:
    QString m_path;
    QStringList m_files, m_folders;
};

}  // namespace kavlo::fuzz
