#include "shared/QZ30Setup.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"

namespace kavlo {

TSetup* Setup = nullptr;

struct TSetup::Tables {
    std::array<user, maxusers> users;
    // The entry holds a user section read from the file or stored by the editor; the other entries
    // are empty and take no part in the destination scans.
    std::array<bool, maxusers> held{};
    std::array<qzdevice, maxdevices> devices{};
    std::array<std::uint16_t, 65536> index{};
};

TSetup::TSetup(TQZFE& fe) : m_fe(&fe), m_t(std::make_unique<Tables>()) {}

TSetup::TSetup() : m_fe(QZFE), m_t(std::make_unique<Tables>()) {}

TSetup::~TSetup() = default;

void TSetup::loadsetup() {
    loadusers();
    loaddevices();
}

void TSetup::loadusers() {
    m_usercount = 0;
    if (m_fe) m_fe->opensetupfile();
    bool ended = m_fe == nullptr;
    for (int i = 0; i < maxusers; ++i) {
        user& entry = m_t->users[std::size_t(i)];
        bool& held = m_t->held[std::size_t(i)];
        if (!ended) {
            user u;
            u.usrnr = std::uint16_t(i);
            held = m_fe->readuser(u);
            entry = held ? std::move(u) : user{};
            if (entry.valid)
                m_usercount = i + 1;
            else
                ended = true;
            continue;
        }
        // Entries after the first gap are emptied, not left as an earlier load had them: a user
        // deleted in the editor must not come back through the device look-up.
        entry = user{};
        held = false;
    }
}

void TSetup::loaddevices() {
    std::memset(m_t->devices.data(), 0, sizeof m_t->devices);
    m_t->index.fill(0);
    m_devicecount = 0;
    if (!m_fe) return;
    const QString end = QStringLiteral("End");
    // List numbers run to 1023 at most, so the entries 1..1023 always suffice.
    for (int j = 1; j < maxdevices; ++j) {
        const QString name = m_fe->readdeviceindex(j);
        if (name == end) break;
        if ((m_fe->readdevicetyp(name) & 0xFF) <= 10) continue;  // CC, zone and building sections
        const int k = ++m_devicecount;
        qzdevice& dev = m_t->devices[std::size_t(k)];
        dev = m_fe->readdevice(name);
        m_t->index[dev.devnr] = std::uint16_t(k);
    }
}

user TSetup::nouser() const {
    if (m_fe) return m_fe->defaultuser(65535);
    return user{};
}

QString TSetup::getdestname(std::uint32_t dest) const {
    for (int i = 0; i < maxusers; ++i) {
        const user& u = m_t->users[std::size_t(i)];
        if (!u.valid && !m_t->held[std::size_t(i)]) break;
        if (std::uint32_t(u.dest) == dest) return u.name;
        if (!u.valid) break;
    }
    switch (dest) {
        case 0xEFE0:
            return TLanguage::gettext(157);
        case 0xEFF0:
            return TLanguage::gettext(160);
        case 0xEFF1:
            return TLanguage::gettext(158);
        case 0xEFF2:
            return TLanguage::gettext(159);
        default:
            return QLatin1Char('#') + QString::number(dest, 16).toUpper();
    }
}

user TSetup::getuserbydev(std::uint16_t dev) const {
    for (const user& u : m_t->users)
        if (u.dev == dev) return u;
    return nouser();
}

user TSetup::getuserbydest(std::uint32_t dest) const {
    for (int i = 0; i < maxusers; ++i) {
        const user& u = m_t->users[std::size_t(i)];
        if (!u.valid && !m_t->held[std::size_t(i)]) break;
        if (std::uint32_t(u.dest) == dest) return u;
        if (!u.valid) break;
    }
    return nouser();
}

bool TSetup::getdevice(std::uint16_t address, qzdevice& dev) const {
    const std::uint16_t k = m_t->index[address];
    dev = m_t->devices[k];
    return k != 0;
}

user TSetup::getuser(int i) const {
    return m_t->users[std::size_t(clampuser(i))];
}

void TSetup::setuser(int i, const user& u) {
    i = clampuser(i);
    user& entry = m_t->users[std::size_t(i)];
    entry = u;
    entry.usrnr = std::uint16_t(i);
    m_t->held[std::size_t(i)] = true;
    if (m_usercount < i + 1) m_usercount = i + 1;
}

user TSetup::finduser(const user& given) const {
    // Both passes end after the first entry that is not valid.
    const auto scan = [this](auto&& match) -> const user* {
        for (int i = 0; i < maxusers; ++i) {
            const user& u = m_t->users[std::size_t(i)];
            if (!u.valid && !m_t->held[std::size_t(i)]) break;
            if (match(u)) return &u;
            if (!u.valid) break;
        }
        return nullptr;
    };
    if (const user* u = scan([&](const user& e) { return e.dest == given.dest && e.dev == given.dev; }))
        return *u;
    // A user without a destination of its own, by access and group.
    const user* u = scan([&](const user& e) {
        return e.access == given.access && (std::uint32_t(e.dest) & 0xFFFFFFu) == 0xFFFFFFu &&
               ((e.group == 255 && e.dev == given.dev) || e.group == given.group);
    });
    return u ? *u : nouser();
}

bool TSetup::sortsaveusers() {
    // Valid entries to the front in their order; the others follow in theirs.
    std::vector<std::pair<user, bool>> moved;
    moved.reserve(maxusers);
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < std::size_t(maxusers); ++i)
            if ((m_t->users[i].valid != 0) == (pass == 0))
                moved.emplace_back(std::move(m_t->users[i]), m_t->held[i]);
    m_usercount = 0;
    for (std::size_t i = 0; i < moved.size(); ++i) {
        m_t->users[i] = std::move(moved[i].first);
        m_t->held[i] = moved[i].second;
        if (m_t->users[i].valid) m_usercount = int(i) + 1;
    }

    // Selection by destination, unsigned; the first of equal smallest ones is taken.
    for (int p = 0; p < m_usercount; ++p) {
        int best = p;
        for (int q = p + 1; q < m_usercount; ++q)
            if (std::uint32_t(m_t->users[std::size_t(q)].dest) <
                std::uint32_t(m_t->users[std::size_t(best)].dest))
                best = q;
        if (best != p) std::swap(m_t->users[std::size_t(p)], m_t->users[std::size_t(best)]);
    }

    if (!m_fe) return false;
    m_fe->opensetupfile();
    for (int i = 0; i < maxusers; ++i) {
        user& u = m_t->users[std::size_t(i)];
        u.usrnr = std::uint16_t(i);
        m_fe->writeuser(u);
    }
    return m_fe->updatesetupfile();
}

}  // namespace kavlo
