#pragma once
// The 2.x reader of the old-form hourly message files QZ20CAN<yyyymmddhh>.CAN (32-byte records,
// each holding its own offset and its time): finds the file of an hour or a neighbour, keeps one
// file open and reads records by mode, handing back the last good record in place of a bad one.

#include <QString>
#include <cstdint>

#include "package/QZ3xCAN.h"
#include "platform/Clock.h"
#include "platform/RecordFile.h"
#include "stationpanel/QZ20QZBasicObj.h"

namespace kavlo::panel {

class TQZCAN : public TQZBasic {
public:
    static constexpr std::uint32_t RecordSize = sizeof(canmsg20);

    TQZCAN() = default;

    // The folder that holds CAN-Data (ending with "/") and the earliest plausible record time.
    void init(const QString& basefolder, TDateTime earliest);
    std::uint32_t filesize() const;
    void shutdown();
    // earliest time <= t <= now + 2 days.
    bool timecheck(TDateTime t) const;
    static QString candbname(TDateTime t);
    // 0 opened or already open, 1 cannot be opened.
    int opencanfilebyname(const QString& path);
    int opencanfilebytime(TDateTime t);
    // The file hour from the ten digits before the extension; `fallback` when they are no hour.
    void setcanfiletime(TDateTime fallback, const QString& path);
    // 0 found, 1 none, 4 no CAN-Data folder. Modes 0 first, 1 before the last found, 2 the file of
    // t, 3 after the last found, 4 last.
    int findcan(TDateTime t, int mode);
    // 0 read, 1 no file or not readable, 2 no more, 6 bad record (rec holds the last good one).
    int readcan(canmsg20& rec, int mode, std::uint32_t position, TDateTime t);
    // timecheck and the year, month, day and hour of the open file.
    bool checkcanmsgtime(TDateTime t) const;

    const QString& chosenpath() const { return m_chosen; }
    const QString& lastfound() const { return m_lastfound; }
    TDateTime filehour() const { return m_filehour; }
    bool isopen() const { return m_file.isOpen(); }
    std::int64_t fileposition() const { return m_file.tell(); }

private:
    int readchecked(canmsg20& rec);
    bool hasbase() const { return TQZ3xBasic::hasdatafolder(m_base); }
    QString canfolder() const { return m_base + QLatin1String("CAN-Data/"); }

    RecordFile m_file;
    QString m_base;
    QString m_chosen;
    QString m_openpath;
    TDateTime m_filehour = 0;
    TDateTime m_earliest = 0;
    QString m_lastfound;
    canmsg20 m_lastgood{};
    std::int32_t m_bad = 0;
};

}  // namespace kavlo::panel
