#pragma once
// A fresh folder under the system's temp folder, removed with everything in it at the end.

#include <QString>

namespace kavlo::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder, ending with "/".
    const QString& path() const { return m_path; }
    // path() + name; sub-folders in `name` are not created.
    QString file(const QString& name) const { return m_path + name; }
    // Creates path() + name (and its parents) and returns it ending with "/".
    QString mkdir(const QString& name) const;
    // Writes `bytes` to path() + name, creating parent folders; returns the full path.
    QString write(const QString& name, const QByteArray& bytes) const;
    QByteArray read(const QString& name) const;

private:
    QString m_path;
};

}  // namespace kavlo::testing
