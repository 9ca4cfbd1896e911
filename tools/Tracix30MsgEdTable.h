#pragma once
// The debugging tool's message table: 1,024 entries that name controller messages, give them
// colours, hide some of them and mark up to two data bytes. Non-visual: the editor form shows it.

#include <QByteArrayView>
#include <QColor>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "package/QZ3xCAN.h"
#include "shared/QZ30QZFERecords.h"

namespace kavlo {
class TQZFE;
}

namespace kavlo::tracix {

inline constexpr int kEntries = 1024;
inline constexpr int kTableBytes = kEntries * int(sizeof(msgentry));  // 61,440

// 0x00BBGGRR, the stored colour form, and back.
QColor entrycolor(std::uint32_t bgr);
std::uint32_t colorvalue(const QColor& c);
QString entrytext(const msgentry& e);
void setentrytext(msgentry& e, const QString& text);  // cut to 20 characters

// The fields of a message that the lookup compares.
struct lookupkey {
    std::uint8_t cmd = 0;
    std::uint8_t data[3] = {};
    std::uint8_t prio = 0;
    std::uint8_t senderdev = 0;
    std::uint8_t receiverdev = 0;
};
lookupkey makekey(std::uint8_t cmd, const std::uint8_t* data, std::uint8_t prio, std::uint16_t sender,
                  std::uint16_t receiver);
inline lookupkey keyof(const canmsg3x& msg) { return makekey(msg.cmd, msg.data, msg.prio, msg.sender, msg.receiver); }

class MsgTable {
public:
    MsgTable();

    // The entry that names the message, or the lookup's default ("CMD 0x0E/d14", shown).
    msgentry lookup(const canmsg3x& msg) const { return lookup(keyof(msg)); }
    msgentry lookup(const lookupkey& key) const;
    static msgentry lookupdefault(std::uint8_t cmd);

    // From MSGTable.qzw of the ini folder, or all default entries without one.
    void loadtable(TQZFE& fe);
    // The same from the file's bytes: entries past a short file are the default entry.
    void loadbytes(QByteArrayView bytes);
    // The whole table at once; false (the old file kept) when it could not be written.
    bool savetable(TQZFE& fe) const;
    QByteArray tablebytes() const;

    // Entry `index`, or entry 0 outside 0 to 1023.
    msgentry getentry(int index) const;
    void setentry(int index, const msgentry& e);
    // Entries index to 1022 one place down (1023 is lost): entry `index` is there twice.
    void insertentry(int index);
    // Entries index + 1 to 1023 one place up (1023 stays, so it is there twice).
    void deleteentry(int index);

    // The editor's 15 cells of an entry, and an entry from edited cells (numbers that are none
    // store 0; the command from `cmdcol`, 0 or 14; the colours come separately).
    static QStringList entrycells(const msgentry& e);
    static msgentry cellstoentry(const QStringList& cells, int cmdcol, std::uint32_t bc, std::uint32_t fc);
    // A cell read as the editor shows it: decimal, or hexadecimal after "0x"; 0 when neither.
    static int cellnumber(const QString& text);

private:
    void reindex();

    std::unique_ptr<std::array<msgentry, kEntries>> m_entries;
    // Per command byte the entries before the end entry that carry it, in table order: the lookup
    // keeps the first match without walking the whole table for every message.
    std::array<std::vector<std::uint16_t>, 256> m_bycmd;
};

}  // namespace kavlo::tracix
