#pragma once
// A folder that answers with I/O errors, as a share or a disk does when it fails: a small FUSE file
// system, spoken to the kernel directly (<linux/fuse.h>), that serves a backing folder and
// can be told to answer an errno for one path's lookups, attributes, opens, reads or listing.
// Mounted only inside the test's own mount namespace (testing/mountns-run, testing/pidns-run),
// through a device node of its own in a private tmpfs (testing/PrivateNodes.h). The requests are
// served on a thread of this object: the test's own looks at the mount run on other threads. The
// kernel waits for an answer as long as the connection lives, so every request gets one, and the
// connection is aborted (the device closed) before the mount goes. A guard aborts it through the
// FUSE control file system (mounted in the node folder) when one request has not been answered
// within GuardSeconds, or the serving thread ended: whoever waits on the mount then gets an error.

#include <linux/fuse.h>

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kavlo::testing {

class FuseFolder {
public:
    // What may be made to fail, per path.
    enum Op : unsigned {
        Lookup = 1,   // the name's lookup in its folder (every path through it)
        Getattr = 2,  // stat of the path itself, and access()
        Open = 4,     // open of a file, opendir of a folder
        Read = 8,     // read of an open file
        List = 16,    // the listing of an open folder
        Write = 32,   // a write, a new file, a rename, a removal, a change of attributes
    };

    // Serves `backing` at `mountpoint` (it may be the same folder: the backing is opened before the
    // mount). The device node is made in `nodeFolder` (a tmpfs of the test's own that allows
    // device nodes); /dev/fuse is opened only where that fails. `failing` other than 0: every
    // request answers that errno from the first on, as failEverything() gives.
    FuseFolder(const QString& backing, const QString& mountpoint, const QString& nodeFolder, int failing = 0);
    ~FuseFolder();
    FuseFolder(const FuseFolder&) = delete;
    FuseFolder& operator=(const FuseFolder&) = delete;

    // Whether this kernel has FUSE at all (a test skips without it).
    static bool supported();

    // Empty when mounted and answering; else why not.
    const QString& error() const { return m_error; }
    bool ok() const { return m_error.isEmpty(); }
    // The device node the connection was opened through.
    const QString& device() const { return m_device; }

    // From now on `ops` on `path` (relative to the mount: "" its root, "data/ComScreen.qzw") answer
    // `err`; other paths and operations are served as before.
    void fail(const QString& path, unsigned ops, int err = 5 /* EIO */);
    // From now on `ops` on `path` are never answered (a share that hangs): the guard aborts the
    // connection after its time.
    void hold(const QString& path, unsigned ops) { fail(path, ops, Held); }
    // Every operation on every path answers `err` (a share that went down).
    void failEverything(int err = 5 /* EIO */);
    // Every path answers again.
    void heal();
    // Requests answered with an error set by fail() so far.
    int failed() const { return m_failed.load(); }
    static constexpr int GuardSeconds = 20;
    // A shorter guard, for a test of the guard itself.
    void setguard(int seconds) { m_guardms = std::int64_t(seconds) * 1000; }
    // Whether the guard aborted the connection.
    bool aborted() const { return m_aborted.load(); }

    // Stops serving and unmounts (also done by the destructor).
    void unmount();

private:
    struct Node {
        std::string path;  // relative to the backing folder, "." its root
        std::uint64_t dev = 0, ino = 0;
    };
    struct Listing {
        std::vector<std::string> names;
        std::vector<std::uint64_t> inos;
        std::vector<std::uint32_t> types;
    };

    void serve();
    void guard();
    void abortconnection();
    void answer(const char* request, std::size_t size);
    int faultfor(const std::string& path, unsigned op);
    std::uint64_t nodefor(const std::string& path, std::uint64_t dev, std::uint64_t ino);
    // The answer to an open of the backing file `fd`, kept under a new handle.
    fuse_open_out opened(int fd);

    QString m_error, m_device;
    QString m_mountpoint;
    int m_backing = -1;
    int m_fd = -1;
    int m_stop = -1;  // an eventfd that ends the serving thread
    bool m_mounted = false;
    std::thread m_thread;
    // The guard: the connection's abort file, and since when (steady ms) a request is being
    // answered, 0 while none is; -1 once the serving thread ended.
    static constexpr int Held = -1;
    QByteArray m_control, m_abortfile;
    std::atomic<std::int64_t> m_guardms{GuardSeconds * 1000};
    std::atomic<std::int64_t> m_busysince{0};
    std::atomic<std::int64_t> m_heldsince{0};  // the first request left unanswered
    std::atomic<bool> m_aborted{false};
    std::thread m_guard;
    std::mutex m_guardlock;
    std::condition_variable m_guardwake;
    bool m_stopping = false;

    std::mutex m_faultlock;
    std::map<std::string, std::pair<unsigned, int>> m_faults;  // path -> ops, errno
    int m_everything = 0;
    std::atomic<int> m_failed{0};

    // Touched by the serving thread only.
    std::map<std::uint64_t, Node> m_nodes;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> m_byinode;
    std::uint64_t m_nextnode = 2;
    std::map<std::uint64_t, int> m_files;                        // fh -> open backing fd
    std::map<std::uint64_t, std::unique_ptr<Listing>> m_lists;  // fh -> listing read at opendir
    std::uint64_t m_nextfh = 1;
};

}  // namespace kavlo::testing
