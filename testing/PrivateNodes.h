#pragma once
// Odd things in a file's place, made where only this test sees them: a tmpfs mounted over a fresh
// folder inside the test's own mount namespace (testing/pidns-run and testing/mountns-run give
// one), holding device nodes of its own (an unused major number: nothing answers behind them), named
// pipes and sockets. Never the machine's /dev or its mounts.

#include <QString>
#include <vector>

#include "testing/TempDir.h"

namespace kavlo::testing {

enum class NodeKind { Device, Pipe, Socket };

struct OddNode {
    const char* what;  // "device", "named pipe", "socket"
    NodeKind kind;
    bool throughLink;  // the file's name is a link to the node in another folder
};

// The six ways: each kind, in place and through a link.
std::vector<OddNode> oddNodes();
// "device through a link"
QString describe(const OddNode& n);

class PrivateTmpfs {
public:
    PrivateTmpfs();
    ~PrivateTmpfs();
    PrivateTmpfs(const PrivateTmpfs&) = delete;
    PrivateTmpfs& operator=(const PrivateTmpfs&) = delete;

    // Empty when mounted; else why not.
    const QString& error() const { return m_error; }
    bool ok() const { return m_error.isEmpty(); }
    // Not in a mount namespace of its own, or in one without device nodes (the machine gave none, or
    // only a user namespace's): the test skips, it does not fail.
    bool noNamespace() const { return m_nonamespace; }
    // The mounted folder, ending with "/".
    const QString& path() const { return m_dir.path(); }

    // Puts `n` at `path` (whatever was there goes; its folder is made): the node itself (`path` then
    // lies in this tmpfs), or a link to a node in its folder ".nodes/". False with errno on failure.
    bool put(const QString& path, const OddNode& n);
    // Whether `path` (followed) is still a node of `n`'s kind, and a link still a link.
    static bool still(const QString& path, const OddNode& n);

private:
    TempDir m_dir;
    QString m_error;
    bool m_mounted = false;
    bool m_nonamespace = false;
    int m_count = 0;
};

}  // namespace kavlo::testing
