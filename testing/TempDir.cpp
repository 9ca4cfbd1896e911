#include "testing/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <stdexcept>

namespace kavlo::testing {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    QByteArray pattern = QByteArray(base && *base ? base : "/tmp") + "/kavlo-test-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = QString::fromLocal8Bit(pattern) + QLatin1Char('/');
}

TempDir::~TempDir() { QDir(m_path).removeRecursively(); }

QString TempDir::mkdir(const QString& name) const {
    QString p = m_path + name;
    QDir().mkpath(p);
    if (!p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    return p;
}

QString TempDir::write(const QString& name, const QByteArray& bytes) const {
    QString p = m_path + name;
    QDir().mkpath(QFileInfo(p).path());
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write test file");
    return p;
}

QByteArray TempDir::read(const QString& name) const {
    QFile f(m_path + name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

}  // namespace kavlo::testing
