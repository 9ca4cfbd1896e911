#pragma once
// The panel's one ini store: the lines of one file in memory, sections and keys found by plain
// text comparison, single lines changed, and the whole file written back as UTF-8 with CR LF and
// the [FormatCheck] mark. Every user loads, changes and writes back within one main-thread handler.

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace kavlo::panel {

// A form's placement, as saveformpos stores it.
struct FormPlacement {
    QString name;
    int top = 0, left = 0, width = 0, height = 0;
    int state = 0;  // 0 normal, 1 minimised, 2 maximised
    int monitorCount = 1;
    int monitorNum = 0;
};

class TFormIni {
public:
    static const QString kTestString;  // value of [FormatCheck] TestString in every written file

    TFormIni() = default;

    void setdefaultfile(const QString& path) { m_default = path; }
    QString getdefaultfile() const { return m_default; }
    QString currentfile() const { return m_current; }

    bool loadfile(const QString& path);
    // Writes the lines to the current file by atomic replace; failures are not reported.
    void updatefile();

    QString readstring(const QString& section, const QString& key, const QString& def);
    std::int32_t readinteger(const QString& section, const QString& key, std::int32_t def);
    std::int32_t readhex(const QString& section, const QString& key, std::int32_t def);
    bool readbool(const QString& section, const QString& key, bool def);
    void writestring(const QString& section, const QString& key, const QString& value);
    void writeinteger(const QString& section, const QString& key, std::int32_t value);
    void writehex(const QString& section, const QString& key, std::int32_t value);
    void writebool(const QString& section, const QString& key, bool value);
    void saveformpos(const FormPlacement& form);

    // --- the store's own operations ---
    void clearlines();
    void addline(const QString& text);
    void insertline(int pos, const QString& text);
    QString getline(int i) const;
    void setline(int i, const QString& text);
    int linecount() const { return int(m_lines.size()); }
    int sectioncount() const { return int(m_sections.size()); }
    void indexsections();
    int findsection(const QString& name) const;
    int findkey(const QString& key, int first) const;
    bool readvalue(const QString& section, const QString& key, QString& value) const;
    void writevalue(const QString& section, const QString& key, const QString& value);
    // Without the mark: BOM-marked UTF-8 or UTF-16, rich text, else Windows-1252; every line kept.
    bool loadastext(const QString& path);
    static QString hex2uni(const QString& text);
    // The boolean rule: "true", "True", "TRUE", "1" and "-1".
    static bool istrue(const QString& value);
    // Every key of the section with the value readvalue finds (the first line of the key), for
    // readers that take many keys of one section.
    QHash<QString, QString> sectionvalues(const QString& section) const;

    // The plain lines of a rich text document.
    static QStringList rtftolines(const QByteArray& rtf);
    // The lines of a byte stream as the text loader reads it.
    static QStringList decodetextlines(const QByteArray& bytes);
    // The bytes updatefile writes.
    QByteArray serialise() const;

private:
    struct Section {
        int line;
        QString header;
    };
    void shiftsections(int from);

    std::vector<QString> m_lines;  // in logical order
    std::vector<Section> m_sections;
    // Header text to its first section: the first-match rule without a scan per lookup.
    QHash<QString, int> m_first;
    QString m_current;
    bool m_unreadable = false;  // the last load found a file it could not read: it is not replaced
    QString m_default;
};

extern TFormIni* FormIni;

}  // namespace kavlo::panel
