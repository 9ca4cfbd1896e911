#pragma once
// Base component of the package: folders, program ini and log files, processes, shaped windows,
// version texts, stopwatches and the text and number conversions every program uses.

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>

#include "platform/Clock.h"

class QImage;
class QRegion;
class QSize;
class QWidget;

namespace kavlo {

// The standard text of a date-time in the system's short date and long time formats: the time alone
// for a value below 1, the date alone for a whole day, else both.
QString datetimetostr(TDateTime t);
// The time of day alone, in the long time format.
QString timetostr(TDateTime t);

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

protected:
    std::uint32_t m_stopwatch[10] = {};
    QString m_dbdir;
    QString m_inidir;
    QString m_homedir;
    QString m_inifilename;
    std::int32_t m_dayoffset = 0;
};

}  // namespace kavlo
