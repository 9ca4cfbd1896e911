#pragma once
// The history copy thread: keeps the per-machine copy of the transport history up to date, in the
// ini folder for the 3.x programs and in the station panel's local folder for the panel. The history
// viewer, the device state dialog and the panel's scan read the copy, never the live file.

#include <sys/types.h>

#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "package/QZ3xFahrt.h"
#include "platform/Thread.h"

namespace kavlo {

class QZHistCopy : public Thread {
public:
    static const QString kCopyFailed;         // "Copying History-File failed"
    static constexpr int PassInterval = 500;  // ms between passes

    // Created suspended; the first resume() starts it. Empty paths, no stores.
    QZHistCopy();
    ~QZHistCopy() override;  // stops and joins

    // Keeps the data folder, opens both stores and copies the whole live file over the copy. Called
    // in the main thread before the thread starts, and by the thread itself while a store is missing.
    void opendb(const QString& datafolder);
    // The same entry under the station panel's name.
    void setdbdir(const QString& datafolder) { opendb(datafolder); }

    // The folder of the copy, ending with "/"; without it the copy lies in the ini folder. An empty
    // folder makes no copy at all (it would land in the current folder). Set before opendb.
    void setcopyfolder(const QString& folder) { m_copyfolder = folder; }

    // Where "Copying History-File failed" goes. It can be called on the copy thread, so the program's
    // handler posts it to the main thread for the message box. Set before the thread starts.
    void setmessagehandler(std::function<void(const QString&)> handler) { m_message = std::move(handler); }
    // The log that a copy which cannot be written goes to (none: not logged). Set before the start.
    void setlogname(const QString& name) { m_logname = name; }

    QString livepath() const;
    QString copypath() const;
    // Passes (and opendb retries) done so far.
    std::uint32_t passes() const { return m_passes.load(std::memory_order_acquire); }

protected:
    void execute() override;

private:
    // What the copy file was when the last pass left it: a copy that another hand removed, replaced
    // or cut is taken up afresh, so that no record stays missing in it.
    struct FileId {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        std::int64_t size = 0;
        bool operator==(const FileId&) const = default;
    };
    static FileId fileid(const QString& path);

    void pass();
    // Rewrites the copy's record at `offset` with the live one; only a record that is where it says
    // it is gets written.
    bool copyrecord(std::uint32_t offset);
    bool samerecord(const transport& rec);
    void opentarget();

    QString m_datafolder;
    std::optional<QString> m_copyfolder;
    mutable std::mutex m_pathLock;
    QString m_livepath;
    QString m_copypath;
    std::unique_ptr<TQZ3xFahrt> m_source;
    std::unique_ptr<TQZ3xFahrt> m_target;
    FileId m_copyid;
    bool m_reopen = false;
    std::function<void(const QString&)> m_message;
    QString m_logname;
    std::atomic<std::uint32_t> m_passes{0};

    // State of the copy loop.
    std::uint32_t m_startpos = 0;  // where the next pass begins
    bool m_firstpass = true;
    // The copy's end as the last pass left it, while the copy is that pass's file: only this
    // thread writes it.
    std::optional<std::int64_t> m_copyend;
    bool m_wrote = false;  // this pass changed the copy
};

}  // namespace kavlo
