#pragma once
// In-memory ini file: load the whole file, read and change it, write it back whole.
//
// Text form on disk: Windows-1252 (or UTF-8 when the file starts with a UTF-8 byte order mark; it is
// then written back as UTF-8 with the mark). Lines end with CR LF on writing; CR LF, LF and a lone CR
// all end a line on reading. Written layout per section: "[name]", its lines "key=value", one empty
// line. On reading, blanks (every character up to U+0020) around a line and around its first "=" are
// dropped and empty lines are skipped. Lines that are not key=value (";" comments, text without "=",
// lines before the first section) are kept in place and written back. A section that appears twice
// is merged into the first; of two equal keys in one section the first is read and written.
//
// Section names and keys are matched without regard to letter case (ASCII, Latin-1 and the other
// letters of the code page). Lookups are hashed, so files with thousands of sections stay fast.
//
// One object belongs to one thread at a time; const members may run concurrently.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <memory>

namespace kavlo {

class IniFile {
public:
    enum class LoadStatus {
        Loaded,      // the file was read
        Missing,     // no such file: the object is empty
        Unreadable,  // the file exists but could not be read (or is no regular file): the object is empty
    };

    IniFile();
    // Loads `path` at once; see loadStatus().
    explicit IniFile(const QString& path);
    ~IniFile();
    IniFile(IniFile&& other);
    IniFile& operator=(IniFile&& other);
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Replaces the contents with the file's and makes `path` the target of save().
    LoadStatus load(const QString& path);
    LoadStatus loadStatus() const;
    // Replaces the contents; path() stays as it is.
    void loadFromBytes(QByteArrayView bytes);
    // The file's bytes in the written layout.
    QByteArray toBytes() const;

    const QString& path() const;
    // A new target for save(); loadStatus() becomes Missing.
    void setPath(const QString& path);
    // Mode of a file that save() or saveAs() creates (e.g. 0600 for files holding secrets);
    // -1 is the default 0644. An existing file keeps its mode.
    void setNewFileMode(int mode);
    // Whether the text is written as UTF-8 with a byte order mark (else Windows-1252).
    bool isUtf8() const;
    void setUtf8(bool utf8);

    // Writes toBytes() to path() by atomic replace: on failure the old file stays as it was.
    // Refused after a load that found the file Unreadable, so its unseen contents are not replaced.
    bool save();
    // The same to `path`; path() stays as it is.
    bool saveAs(const QString& path) const;

    QStringList sections() const;
    // Keys of the section in file order, each once.
    QStringList keys(const QString& section) const;
    bool sectionExists(const QString& section) const;
    bool valueExists(const QString& section, const QString& key) const;

    // `def` only when the key is missing; a present empty value reads as "".
    QString readString(const QString& section, const QString& key, const QString& def = {}) const;
    // Decimal, or hexadecimal after "0x", "0X" or "$" (32-bit pattern), with an optional sign;
    // anything else gives `def`.
    int readInteger(const QString& section, const QString& key, int def) const;
    // An integer other than 0 is true; a value that is no integer gives `def`.
    bool readBool(const QString& section, const QString& key, bool def) const;
    // "." or "," as decimal separator; anything else gives `def`.
    double readFloat(const QString& section, const QString& key, double def) const;

    // Replaces the value of an existing key in place, else appends the key to its section (a new
    // section goes to the end). The value is stored trimmed, with each CR and LF turned into a
    // blank, so it reads back the same after a reload. Returns false, changing nothing, for a key or
    // section name that would not read back as itself: an empty key, one holding "=", CR or LF or
    // starting with ";" or "[", a section name holding CR or LF, or names with blanks at either end.
    bool writeString(const QString& section, const QString& key, const QString& value);
    bool writeInteger(const QString& section, const QString& key, int value);
    bool writeBool(const QString& section, const QString& key, bool value);  // "1" / "0"
    bool writeFloat(const QString& section, const QString& key, double value);

    // Removes the section with all its lines.
    void eraseSection(const QString& section);
    // Removes every line of the key in the section (duplicates too), so the key is gone.
    void deleteKey(const QString& section, const QString& key);
    // Empties the object; path, mode and text form stay.
    void clear();

    // The integer rule of readInteger on a bare text; leading spaces are allowed, trailing ones not.
    static bool parseInteger(QStringView text, int& value);
    static bool parseFloat(QStringView text, double& value);

private:
    struct Data;
    std::unique_ptr<Data> d;
};

}  // namespace kavlo
