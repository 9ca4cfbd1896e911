#pragma once
// Base component of the package: folders, program ini and log files, processes, shaped windows,
// version texts, stopwatches and the text and number conversions every program uses.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>

#include "platform/Clock.h"
#include "platform/RecordFile.h"

class QImage;
class QRegion;
class QSize;
class QWidget;

namespace kavlo {

struct qzdevice;
struct qzstatus;
struct qzstatus2;
class DateTimeTexts;

// The standard text of a date-time in the system's short date and long time formats: the time alone
// for a value below 1, the date alone for a whole day, else both.
QString datetimetostr(TDateTime t);
// The time of day alone, in the long time format.
QString timetostr(TDateTime t);
// Number texts of list cells, each built in one piece: lists draw millions of them.
// `prefix` and the decimal of v.
QString decimaltext(std::uint64_t v, QStringView prefix = {});
void appenddecimal(QString& s, std::uint64_t v);
// `prefix` and the upper-case hex of v, at least `digits` digits.
QString hextext(std::uint32_t v, int digits = 0, QStringView prefix = {});

class TQZ3xBasic {
public:
    TQZ3xBasic();
    virtual ~TQZ3xBasic();
    TQZ3xBasic(const TQZ3xBasic&) = delete;
    TQZ3xBasic& operator=(const TQZ3xBasic&) = delete;

    // --- folders, processes, versions (QZ3xBasic.cpp) ---
    bool StartApplication(const QString& commandLine);
    int CheckApplicationRun(const QString& exeName);
    QString homedir();
    QString inidir();
    QString inifilename();
    bool setdbdir(const QString& dir);
    // Whether `folder` names a data folder. Empty and "none" name none, and a relative text names
    // none either: a file name built on any of them would land in the current folder, which is
    // another one for every program (the tools start in the program folder). Every name of a data
    // file is built only after this holds.
    static bool hasdatafolder(const QString& folder) {
        return folder.startsWith(QLatin1Char('/'));
    }
    QString getdbdir() const;
    std::uint32_t filesize(std::FILE* file);
    QString version();
    QString copyright();
    std::uint32_t zeit(bool start, unsigned index);
    void logfile(const QString& name, const QString& text);
    void cleanuplogfile(const QString& name);

    // --- forms and pictures (QZ3xBasicForms.cpp; needs a QGuiApplication) ---
    // Region of the non-transparent pixels of `bitmap` (pixel (0,0) is the transparent colour),
    // scaled to `controlSize` when `scale` is set.
    QRegion Bmp2Rgn(const QImage& bitmap, const QSize& controlSize, bool scale);
    void saveform(QWidget* form);
    void restoreform(QWidget* form);
    QString decodeCG(const QString& s);

    // --- text and number conversions (QZ3xBasicConv.cpp) ---
    QByteArray uni2hex(const QString& s);
    QString hex2uni(const QByteArray& b);
    QByteArray uni2utf(const QString& s);
    QString utf2uni(const QByteArray& b);
    QString decodeESC(const QString& s);
    QString decodeCG2(const QString& s);
    bool decodeCG2idx(char16_t c);
    int BCDtoInt(std::uint32_t v, bool& bad);
    int hextoint(const QString& s);
    std::uint8_t DezToBCD(std::uint8_t v);
    QString inttostr_def(int v, int width);
    QString hourstring(TDateTime t);

    // --- device naming, status readers, time checks (QZ3xBasicDevices.cpp) ---
    // Short name of device number `n` of type code `typ` (255: type unknown): "S12", "W2", "Eth5", "GB" ...
    static QString shortdevstring(std::uint8_t n, std::uint8_t typ, bool fadr);
    // Medium name of a setup device: "Z3 W2", "CC2", "Bldg4", "NC" ...
    static QString meddevstring(const qzdevice& dev);
    // Controller station and diverter types to device type codes; -1 outside the tables.
    static int statCCTyp2QZTyp(int t);
    static int weicheCCTyp2QZTyp(int t);
    // The record of the address in rec's first field from QZ20Status.qzw / QZ20Status2.qzw: 0 read,
    // 3 cannot open, 5 no such record (beyond the end, short, or a record of another address). The
    // file stays open between calls; a file replaced or deleted by then is opened anew.
    int readstatus(qzstatus& rec);
    int readstatus2(qzstatus2& rec);
    // Whole days that zeitstr adds to every time it shows; returns the new offset.
    int setmessezeitoffset(int days);
    // Date-time text of t + day offset, "---" when that is not plausible.
    QString zeitstr(TDateTime t);
    // The same for many rows: `now` read once for them, the texts from `texts`.
    QString zeitstr(TDateTime t, TDateTime now, DateTimeTexts& texts) const;
    // Earliest plausible time of this component (31 December 1999, 00:01:26.4).
    static constexpr TDateTime EarliestTime = 36525.001;
    // From EarliestTime to now + 2 days, both inclusive.
    static bool timecheck(TDateTime t);
    static bool timecheck(TDateTime t, TDateTime now) { return t >= EarliestTime && t <= now + 2.0; }

protected:
    std::uint32_t m_stopwatch[10] = {};
    QString m_dbdir;
    QString m_inidir;
    QString m_homedir;
    QString m_inifilename;
    std::int32_t m_dayoffset = 0;

private:
    RecordFile m_statusReader;
    RecordFile m_status2Reader;
};

}  // namespace kavlo
