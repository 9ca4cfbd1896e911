/*
 * Holds users and devices in tables filled by the shared setuptable routines, with TQZFE as the
 * reader. Loading must come before the lookups give anything useful. An address leads through the
 * index to an entry number and from there to the record.
 */
#include "stationpanel/QZ20Setup.h"

#include <array>
#include <cstring>
#include <span>

#include "shared/QZ30Setup.h"
#include "stationpanel/QZ20QZFE.h"

namespace kavlo::panel {

TSetup* Setup = nullptr;

struct TSetup::Tables : setuptable::tables<qzdevice> {};

TSetup::TSetup(TQZFE& fe) : m_fe(fe), m_t(std::make_unique<Tables>()) {}

TSetup::~TSetup() = default;

void TSetup::loadsetup() {
    loadusers();
    loaddevices();
}

void TSetup::loadusers() {
    m_fe.opensetupfile();
    m_usercount = setuptable::loadusers(m_fe, std::span<user>(m_t->users), std::span<bool>(m_t->held));
}

void TSetup::loaddevices() {
    // Zeroed records and index make an unknown address lead to entry 0, the empty record.
    std::memset(m_t->devices.data(), 0, sizeof m_t->devices);
    m_t->index.fill(0);
    m_fe.opensetupfile();  // the store may hold another file since the users were read
    m_devicecount = setuptable::loaddevices(m_fe, std::span<qzdevice>(m_t->devices), std::span(m_t->index),
                                            [this](const QString& name, qzdevice& dev) { m_fe.readdevice(name, dev); });
}

QString TSetup::getdestname(std::uint32_t dest) const {
    return setuptable::destname(m_t->users, m_t->held, dest);
}

// Clamped to the ends: -5 gives user 0, 5000 gives user 1023.
const user& TSetup::getuser(int i) const {
    return m_t->users[std::size_t(i < 0 ? 0 : i >= maxusers ? maxusers - 1 : i)];
}

std::uint16_t TSetup::deviceentry(std::uint16_t address) const {
    return m_t->index[address];
}

// Unlike getuser, an entry past the end gives the empty record 0, not the last one.
const qzdevice& TSetup::getdevice(int entry) const {
    return m_t->devices[std::size_t(entry < 0 || entry >= maxdevices ? 0 : entry)];
}

}  // namespace kavlo::panel
