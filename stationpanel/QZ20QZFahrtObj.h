#pragma once
// The panel's transport store: one transport history file of 108-byte records, appended with their
// TAN chains, rewritten in place and read by mode. A 2.x base component whose record operations
// are the package store's.

#include <QString>
#include <cstdint>
#include <cstdio>

#include "package/QZ3xFahrt.h"
#include "stationpanel/QZ20QZBasicObj.h"

namespace kavlo::panel {

class TQZFahrt : public TQZBasic {
public:
    static constexpr std::uint32_t RecordSize = TQZ3xFahrt::RecordSize;

    TQZFahrt() = default;

    // A new path rebuilds the TAN index from the file; the same path again does nothing.
    void init(const QString& path) { m_store.init(path); }
    void shutdown() { m_store.shutdown(); }
    const QString& path() const { return m_store.path(); }
    std::uint32_t filesize(std::FILE* file) { return m_store.filesize(file); }

    int openfahrtdbwrite() { return m_store.openfahrtdbwrite(); }
    int openfahrtdbread() { return m_store.openfahrtdbread(); }
    int openfahrtdbedit() { return m_store.openfahrtdbedit(); }
    // 0 appended, 3 cannot open (5 when the append itself failed and nothing was left behind).
    int writefahrt(transport& rec) { return m_store.writefahrt(rec); }
    // 0, 3 cannot open, 5 the own offset lies beyond the end.
    int editfahrt(const transport& rec) { return m_store.editfahrt(rec); }
    // Modes 0 first, 1 previous, 2 at offset (seven size checks, then 50 ms and 2), 3 next, 4 last.
    int readfahrt(transport& rec, int mode, std::uint32_t offset = 0) { return m_store.readfahrt(rec, mode, offset); }
    // Up to n whole records from `offset` on in one read, each as a read at its position gives it;
    // the number read, 0 where no whole record lies, -1 when the file cannot be read.
    std::int64_t readfahrts(transport* recs, std::size_t n, std::uint32_t offset) {
        return m_store.readfahrts(recs, n, offset);
    }
    int initTANindex() { return m_store.initTANindex(); }
    void setcancel(std::function<bool()> cancelled) { m_store.setcancel(std::move(cancelled)); }
    // 1,024 slots: the stored offset of the TAN (the new one stored), or the new offset itself.
    std::uint32_t searchTANindex(std::uint32_t tan, std::uint32_t offset) { return m_store.searchTANindex(tan, offset); }

private:
    TQZ3xFahrt m_store;
};

}  // namespace kavlo::panel
