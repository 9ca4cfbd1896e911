#pragma once
// Which window captions exist, across processes and without a display. An object that owns a
// caption holds an exclusive flock on <registry folder>/<hex of the caption's UTF-8> while it lives;
// `exists` tries a shared lock on that file. The kernel drops the lock when the process ends, even
// by kill -9, so a crashed program's windows vanish by themselves. The files stay in place: removing
// one could race with a new owner that has just opened it.
//
// Registry folder: $XDG_RUNTIME_DIR/kavlo/windows/ when XDG_RUNTIME_DIR is an absolute path, else
// /tmp/kavlo-<uid>/windows/; both levels are created with mode 0700, and the /tmp folder is used only
// when it is a real folder (no symlink) owned by us. Captions whose hex name would be longer than
// 200 characters (over 100 UTF-8 bytes) use "h" + the SHA-256 hex of the caption instead.

#include <QString>

namespace kavlo {

class WindowPresence {
public:
    // Owns nothing.
    WindowPresence() = default;
    // Registers `caption`. One process holds a caption at a time: while another process holds it
    // owned() is false. Within one process any number of objects may own the same caption at once
    // (like two windows with one title); it exists until the last of them lets go. An empty caption
    // is never owned.
    explicit WindowPresence(const QString& caption);
    ~WindowPresence();

    WindowPresence(WindowPresence&& other) noexcept;
    WindowPresence& operator=(WindowPresence&& other) noexcept;
    WindowPresence(const WindowPresence&) = delete;
    WindowPresence& operator=(const WindowPresence&) = delete;

    bool owned() const { return m_owned; }
    // The caption last asked for (also when it could not be owned).
    const QString& caption() const { return m_caption; }

    // Lets go of the current caption and registers `caption` (the new one is taken before the old
    // one is given up). Returns owned(). Setting the caption it owns again changes nothing; setting
    // one it could not own tries again.
    bool setCaption(const QString& caption);
    // Lets go of the caption; the object then owns nothing.
    void release();

    // True when a window with exactly this caption exists in any process, this one included.
    static bool exists(const QString& caption);

    // The registry folder ending with "/", created when missing; empty when it cannot be made safe.
    static QString registryFolder();
    // The registry file's name (without folder) for `caption`; empty for an empty caption.
    static QString fileNameFor(const QString& caption);

private:
    QString m_caption;
    bool m_owned = false;
};

namespace detail {
// Makes `path` (no trailing "/") a folder of ours with mode 0700: creates it when missing; refuses a
// symlink, a non-folder or a folder of another user; takes group and other bits off our own folder.
bool ensurePrivateFolder(const QByteArray& path);
}  // namespace detail

}  // namespace kavlo
