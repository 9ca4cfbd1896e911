/*
 * Loading fills fixed-size user and device tables through the front end, and the look-ups then
 * answer from these tables without touching the file. Destination look-ups go through findbydest
 * and stop at the first gap in the users; device look-ups go through an index by address. The
 * editor's setuser changes memory only, and sortsaveusers brings the users into order and writes
 * them out. A null front end leaves the tables empty.
 */
#include "shared/QZ30Setup.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "package/QZ3xBasic.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"

namespace kavlo {

TSetup* Setup = nullptr;

struct TSetup::Tables : setuptable::tables<qzdevice> {};

TSetup::TSetup(TQZFE& fe) : m_fe(&fe), m_t(std::make_unique<Tables>()) {}

// The pointer is copied here, so a QZFE assigned later is not seen by this object.
TSetup::TSetup() : m_fe(QZFE), m_t(std::make_unique<Tables>()) {}

// Defaulted here because unique_ptr needs the complete Tables to delete it.
TSetup::~TSetup() = default;

void TSetup::loadsetup() {
    // Users come first because loadusers opens the setup file, which loaddevices reads without
    // opening it.
    loadusers();
    loaddevices();
}

void TSetup::loadusers() {
    m_usercount = 0;
    if (!m_fe) {
        for (user& u : m_t->users) u = user{};
        m_t->held.fill(false);
        return;
    }
    m_fe->opensetupfile();
    m_usercount = setuptable::loadusers(*m_fe, std::span<user>(m_t->users), std::span<bool>(m_t->held));
}

void TSetup::loaddevices() {
    // Clearing everything also keeps entry 0 all zero, and index 0 then means "no device" for
    // every address.
    std::memset(m_t->devices.data(), 0, sizeof m_t->devices);
    m_t->index.fill(0);
    m_devicecount = 0;
    if (!m_fe) return;
    m_devicecount = setuptable::loaddevices(*m_fe, std::span<qzdevice>(m_t->devices), std::span(m_t->index),
                                            [this](const QString& name, qzdevice& dev) { dev = m_fe->readdevice(name); });
}

user TSetup::nouser() const {
    if (m_fe) return m_fe->defaultuser(65535);
    return user{};
}

QString TSetup::getdestname(std::uint32_t dest) const {
    return setuptable::destname(m_t->users, m_t->held, dest);
}

const user* setuptable::findbydest(std::span<const user> users, std::span<const bool> held, std::uint32_t dest) {
    for (std::size_t i = 0; i < users.size(); ++i) {
        const user& u = users[i];
        // An invalid entry that is held is still compared before the scan ends. With 0 and 1 valid
        // and 2 held but invalid, 2 can match and 3 is never reached.
        if (!u.valid && !held[i]) break;
        if (std::uint32_t(u.dest) == dest) return &u;
        if (!u.valid) break;
    }
    return nullptr;
}

QString setuptable::destname(std::span<const user> users, std::span<const bool> held, std::uint32_t dest) {
    // A user stored under a special destination takes precedence over the language text.
    if (const user* u = findbydest(users, held, dest)) return u->name;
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
            return hextext(dest, 0, u"#");
    }
}

user TSetup::getuserbydev(std::uint16_t dev) const {
    for (const user& u : m_t->users)
        if (u.dev == dev) return u;
    return nouser();
}

user TSetup::getuserbydest(std::uint32_t dest) const {
    if (const user* u = setuptable::findbydest(m_t->users, m_t->held, dest)) return *u;
    return nouser();
}

bool TSetup::getdevice(std::uint16_t address, qzdevice& dev) const {
    const std::uint16_t k = m_t->index[address];
    // An unknown address has index 0, so dev is overwritten with zeros, not left as it was.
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
    // The count only grows here: storing at 5 with a count of 3 makes it 6, even for an invalid
    // user. sortsaveusers recomputes it.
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
        // The low 24 bits must all be set, as in 0x00FFFFFF. An entry of group 255 also matches
        // another group if the device is the same.
        return e.access == given.access && (std::uint32_t(e.dest) & 0xFFFFFFu) == 0xFFFFFFu &&
               ((e.group == 255 && e.dev == given.dev) || e.group == given.group);
    });
    return u ? *u : nouser();
}

bool TSetup::sortsaveusers() {
    // Valid entries to the front in their order; the others follow in theirs.
    std::vector<std::pair<user, bool>> moved;
    moved.reserve(maxusers);
    // Validity 1,0,1,0 gives the order 0,2,1,3 and a count of 2.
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
        // Swapping can reorder equal destinations: 5a,5b,3 becomes 3,5b,5a.
        if (best != p) std::swap(m_t->users[std::size_t(p)], m_t->users[std::size_t(best)]);
    }

    if (!m_fe) return false;
    m_fe->opensetupfile();
    // All entries are written, including those behind the count, so sections of moved users are
    // overwritten. Entry numbers obtained before the call may now mean other users.
    for (int i = 0; i < maxusers; ++i) {
        user& u = m_t->users[std::size_t(i)];
        u.usrnr = std::uint16_t(i);
        m_fe->writeuser(u);
    }
    return m_fe->updatesetupfile();
}

}  // namespace kavlo
