#pragma once
// A pseudo-terminal pair standing in for a serial line: the program opens the slave's path as its
// port, the test plays the far end on the master.

#include <QByteArray>
#include <QString>

namespace kavlo::testing {

class PtyPair {
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool ok() const { return m_master >= 0; }
    // The slave's device path (/dev/pts/N).
    const QString& path() const { return m_path; }
    int master() const { return m_master; }
    // Far-end bytes towards the program.
    bool send(const QByteArray& bytes);
    // What the program wrote, waiting up to timeoutMs for `count` bytes.
    QByteArray receive(int count, int timeoutMs = 30000);

private:
    int m_master = -1;
    int m_slave = -1;  // kept open so that the master keeps working between the program's opens
    QString m_path;
};

}  // namespace kavlo::testing
