/*
 * Builds user and device records from sections of the panel's ini store and passes message writes
 * on to m_fe. init comes first, as it sets the data folder that opensetupfile needs; opensetupfile
 * then loads the setup file into m_ini, and the readers take their values from there. The store is
 * held by reference, so the readers see whatever file was loaded into it last. Missing keys do not
 * stop a read: each field has a default, and readuser alone checks that its section belongs to the
 * record asked for.
 */
#include "stationpanel/QZ20QZFE.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "platform/IniFile.h"
#include "stationpanel/QZ20allgFunkt.h"

namespace kavlo::panel {

TQZFE* QZFE = nullptr;

const QString TQZFE::Label1 = QStringLiteral("Es gibt keine QZ20-Daten vor diesem Datum!!!");

namespace {

constexpr int kTextChars = 30;

// The keys of one section, each with its first value (what the store's reader finds).
class Keys {
public:
    // Takes a copy of the section's values, so later changes to the store do not show here.
    Keys(const TFormIni& ini, const QString& section) : m_values(ini.sectionvalues(section)) {}

    std::int32_t integer(const QString& key, std::int32_t def) const {
        const auto it = m_values.constFind(key);
        int v = 0;
        // A missing key and a text that is no integer both give def.
        return it != m_values.constEnd() && IniFile::parseInteger(*it, v) ? v : def;
    }
    template <typename T>
    std::remove_cvref_t<T> as(const char* key, std::int32_t def) const {
        // The cast cuts to the field's width: a default of -1 becomes 255 in an unsigned 8-bit
        // field and 65535 in an unsigned 16-bit one.
        return static_cast<std::remove_cvref_t<T>>(integer(QLatin1String(key), def));
    }
    QString text(const char* key) const {
        const auto it = m_values.constFind(QLatin1String(key));
        return TFormIni::hex2uni(it != m_values.constEnd() ? *it : QString());
    }
    bool flag(const char* key, bool def) const {
        const auto it = m_values.constFind(QLatin1String(key));
        // def counts only for a missing key; a key whose text istrue does not accept is false,
        // even with def true.
        return it != m_values.constEnd() ? TFormIni::istrue(*it) : def;
    }

private:
    QHash<QString, QString> m_values;
};

QString indexed(const char* base, int i) {
    return QLatin1String(base) + QString::number(i);
}

}  // namespace

TQZFE::TQZFE(TFormIni& ini) : m_ini(ini) {}

void TQZFE::setAlertHandler(std::function<void(const QString&)> handler) {
    m_fe.setAlertHandler(std::move(handler));
}

void TQZFE::init(const QString& datafolder, int mode) {
    // Only the first call takes effect; a later one with another folder or mode is ignored.
    if (!m_first) return;
    m_first = false;
    m_dbdir = datafolder;
    QZBasic1.setdbdir(datafolder);
    QZCAN1.setdbdir(datafolder);
    QZCAN1.init(datafolder, DateTimePicker1);
    m_live = mode != 0;
    // The size alerts, the live flag and a server start's repairs and recreations.
    m_fe.init(datafolder, mode);
}

int TQZFE::writesendcan(canmsg20& rec, bool flush) {
    // Only a write-out moves the position; a record that was just buffered stays as it was.
    std::uint32_t end = 0;
    const int r = m_fe.writesendcan(std::as_const(rec), flush, &end);
    if (r == 0 && end != 0) rec.filepos = end;
    return r;
}

bool TQZFE::opensetupfile() {
    if (!TQZ3xBasic::hasdatafolder(m_dbdir)) {
        m_ini.loadfile(QString());  // an empty store: the readers give their defaults
        return false;
    }
    return m_ini.loadfile(m_dbdir + QLatin1String("QZ2XSystemSetup.qzw"));
}

bool TQZFE::readuser(user& u) {
    // The caller puts the wanted number in usrnr, and the section must repeat it. For 7, a missing
    // section "user7" reads as 65535, so the answer is false, with valid at 0, usrnr overwritten
    // and the other fields as they were.
    const std::uint16_t n = u.usrnr;
    const Keys k(m_ini, QLatin1String("user") + QString::number(n));
    u.usrnr = k.as<decltype(u.usrnr)>("usrnr", 0xFFFF);
    if (u.usrnr != n) {
        u.valid = 0;
        return false;
    }
    u.dest = k.as<decltype(u.dest)>("dest", -1);
    u.dev = k.as<decltype(u.dev)>("dev", 0);
    u.cc = k.as<decltype(u.cc)>("cc", 255);
    // Texts are held to 30 characters: a phone of 34 keeps the first 30 and sets phonecut, one of
    // exactly 30 does not. name passes no flag, so its cut goes unrecorded, and pagernr is not cut
    // here.
    auto cut = [](const QString& t, bool* wascut) {
        if (wascut) *wascut = t.size() > kTextChars;
        return t.left(kTextChars);
    };
    u.name = cut(k.text("name"), nullptr);
    u.phone = cut(k.text("phone"), &u.phonecut);
    u.email = cut(k.text("email"), &u.emailcut);
    u.comment = cut(k.text("comment"), &u.commentcut);
    u.access = k.as<decltype(u.access)>("access", 0xFFFF);
    u.group = k.as<decltype(u.group)>("group", 255);
    u.mz = k.as<decltype(u.mz)>("mz", 255);
    u.mzdev = k.as<decltype(u.mzdev)>("mzdev", 0xFFFF);
    u.umlgrund = k.as<decltype(u.umlgrund)>("umlgrund", 255);
    u.umlziel = k.as<decltype(u.umlziel)>("umlziel", -1);
    u.destgroup = k.as<decltype(u.destgroup)>("destgroup", 255);
    u.aktiv = k.flag("aktiv", false) ? 1 : 0;
    u.valid = k.flag("valid", false) ? 1 : 0;
    u.destspeed = k.as<decltype(u.destspeed)>("destspeed", 255);
    u.destprio = k.as<decltype(u.destprio)>("destprio", 255);
    u.secrec = k.as<decltype(u.secrec)>("secrec", 255);
    u.mzstop = k.as<decltype(u.mzstop)>("mzstop", 255);
    u.mzstopdev = k.as<decltype(u.mzstopdev)>("mzstopdev", 0xFFFF);
    u.sendemail = k.as<decltype(u.sendemail)>("sendemail", 0);
    u.pager = k.as<decltype(u.pager)>("pager", 0);
    u.pagernr = k.text("pagernr");
    return true;
}

QString TQZFE::readdeviceindex(int n) {
    // A number without an entry reads "End", so a caller can count n up until it gets that.
    return m_ini.readstring(QStringLiteral("DeviceIndex"), QLatin1String("Dev") + TQZ20Fkts::inttostr_def(n, 4),
                            QStringLiteral("End"));
}

std::uint8_t TQZFE::readdevicetyp(const QString& section) {
    // Reads the one key without copying the section. A missing typ is 0 here, while readdevice
    // makes it all ones.
    return std::uint8_t(m_ini.readinteger(section, QStringLiteral("typ"), 0));
}

void TQZFE::readdevice(const QString& section, qzdevice& out) {
    // Index keys built once: the devices table reads a thousand sections per load.
    struct Names {
        QString sendcmd[3], dial[3], RSBdelay[3], brakeswitch[3], sendsecmode[3], sendsecakt[3];
        QString kurzwahl[10];
        QString motpar[8][4];
        Names() {
            for (int i = 0; i < 3; ++i) {
                sendcmd[i] = indexed("sendcmd", i);
                dial[i] = indexed("dial", i);
                RSBdelay[i] = indexed("RSBdelay", i);
                brakeswitch[i] = indexed("brakeswitch", i);
                sendsecmode[i] = indexed("sendsecmode", i);
                sendsecakt[i] = indexed("sendsecakt", i);
            }
            for (int i = 0; i < 10; ++i) kurzwahl[i] = indexed("kurzwahl", i);
            // The two indices stand side by side in the key: motpar[2][3] is read from "motpar23".
            for (int i = 0; i < 8; ++i)
                for (int j = 0; j < 4; ++j) motpar[i][j] = indexed("motpar", i) + QString::number(j);
        }
    };
    static const Names names;

    qzdevice d;
    // Bytes that no key below fills stay 0xFF, the same pattern a missing integer key gives
    // through -1.
    std::memset(&d, 0xFF, sizeof d);
    const Keys k(m_ini, section);
// #field turns the member's name into the ini key, so renaming a member of the record also changes
// the key that is read.
#define KAVLO_KEY(field) d.field = k.as<decltype(d.field)>(#field, -1)
    KAVLO_KEY(devnr);
    KAVLO_KEY(cc);
    KAVLO_KEY(typ);
    KAVLO_KEY(cctyp);
    KAVLO_KEY(devbefore);
    KAVLO_KEY(dir);
    KAVLO_KEY(traffic);
    KAVLO_KEY(equiped);
    KAVLO_KEY(oben);
    KAVLO_KEY(homepos);
    KAVLO_KEY(dist);
    KAVLO_KEY(sendrfid);
    KAVLO_KEY(defkurzwahl);
    KAVLO_KEY(brakedev);
    KAVLO_KEY(umlgrund);
    KAVLO_KEY(aks);
    KAVLO_KEY(kv);
    KAVLO_KEY(recrfid);
    KAVLO_KEY(returntime);
    KAVLO_KEY(umldest);
    KAVLO_KEY(userstate);
    KAVLO_KEY(recsecmode);
    KAVLO_KEY(recsecakt);
    KAVLO_KEY(gruppe);
    KAVLO_KEY(sprio);
    KAVLO_KEY(rprio);
    KAVLO_KEY(wendedev);
    KAVLO_KEY(saugrs);
    KAVLO_KEY(blasrs);
    KAVLO_KEY(errorstrat);
    KAVLO_KEY(NT);
    KAVLO_KEY(emptydev);
    KAVLO_KEY(ventilation);
    KAVLO_KEY(tbhsoll);
    KAVLO_KEY(neighborzone);
    KAVLO_KEY(neighbordev);
    KAVLO_KEY(slots);
    KAVLO_KEY(version);
#undef KAVLO_KEY
    // By value: the record's fields are packed.
#define KAVLO_PUT(field, key) field = static_cast<std::remove_cvref_t<decltype(field)>>(k.integer(key, -1))
    for (int i = 0; i < 3; ++i) {
        KAVLO_PUT(d.sendcmd[i], names.sendcmd[i]);
        KAVLO_PUT(d.dial[i], names.dial[i]);
        KAVLO_PUT(d.RSBdelay[i], names.RSBdelay[i]);
        KAVLO_PUT(d.brakeswitch[i], names.brakeswitch[i]);
        KAVLO_PUT(d.sendsecmode[i], names.sendsecmode[i]);
        KAVLO_PUT(d.sendsecakt[i], names.sendsecakt[i]);
    }
    for (int i = 0; i < 10; ++i) KAVLO_PUT(d.kurzwahl[i], names.kurzwahl[i]);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) KAVLO_PUT(d.motpar[i][j], names.motpar[i][j]);
#undef KAVLO_PUT
    // Any number but 0 counts as on, and so does a missing key, read as -1; the field ends up as 0
    // or 1, not all ones.
    d.sendfast = k.integer(QStringLiteral("sendfast"), -1) != 0 ? 1 : 0;
    d.recfast = k.integer(QStringLiteral("recfast"), -1) != 0 ? 1 : 0;
    // The caller's record is replaced in one step, after every key has been read.
    out = d;
}

}  // namespace kavlo::panel
