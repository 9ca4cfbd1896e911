#pragma once
// A data folder with fresh status files written through the front end's status writers, and device
// models on it.

#include <gtest/gtest.h>

#include <QImage>
#include <memory>

#include "package/QZ3xGfxDev.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/TempDir.h"

namespace kavlo::testing {

inline qzdevice deviceOf(std::uint16_t address, std::uint8_t typ) {
    qzdevice d{};
    d.devnr = address;
    d.cc = 1;
    d.typ = typ;
    d.devbefore = 0;
    return d;
}

inline qzZone zoneOf(std::uint8_t zone, std::uint8_t blowerdev) {
    qzZone z{};
    z.typ = 4;
    z.cc = 2;
    z.zone = zone;
    z.blowerdev = blowerdev;
    z.fahrroutine = 7;
    return z;
}

inline gfxdata placed(int x = 0, int y = 0, int z = 0) {
    gfxdata g{};
    g.exist3d = 1;
    g.pos3dx = x;
    g.pos3dy = y;
    g.pos3dz = z;
    g.gfxfarbe = 0xFF00FF;  // magenta: told apart from every fixed colour of the model
    g.tagposz = 30;         // the label well above the housing
    return g;
}

inline void setname(gfxdata& g, const char16_t* name) {
    std::fill(std::begin(g.gfxname), std::end(g.gfxname), u'\0');
    for (int i = 0; i < 32 && name[i]; ++i) g.gfxname[i] = name[i];
}

class GfxDevFixture : public ::testing::Test {
protected:
    TempDir dir;
    EnvGuard env{"PUBLIC"};
    QString data;
    std::unique_ptr<TQZFE> fe;

    void SetUp() override {
        EnvGuard::set("PUBLIC", dir.path());
        data = dir.mkdir(QStringLiteral("data"));
        fe = std::make_unique<TQZFE>();
        fe->init(data, 1);
        ASSERT_EQ(fe->createstatusfiles(), 0);
    }
    void TearDown() override {
        if (fe) fe->shutdown();
    }

    static qzstatus status(std::uint16_t a) {
        qzstatus s{};
        s.index = a;
        return s;
    }
    static qzstatus2 status2(std::uint16_t a) {
        qzstatus2 s{};
        s.index = a;
        return s;
    }
    void write(const qzstatus& s) { ASSERT_EQ(fe->writestatus(s), 0); }
    void write(const qzstatus2& s) { ASSERT_EQ(fe->writestatus2(s), 0); }

    // A model on the data folder, set up with `textures` in its slots first (0 = leave empty).
    std::unique_ptr<TQZ3xGfxDev> make(gl::Api& gl, const qzdevice& dev, const gfxdata& g,
                                      const qzZone& zone = qzZone{}, const unsigned* textures = nullptr) {
        auto d = std::make_unique<TQZ3xGfxDev>(gl);
        d->setdbdir(data);
        if (textures)
            for (int s = 0; s < TQZ3xGfxDev::Slots; ++s) d->SetTexture(s, textures[s], s == TQZ3xGfxDev::SlotFloor);
        std::uint16_t counter = 0;
        EXPECT_TRUE(d->Init(dev, zone, g, counter));
        return d;
    }
};

}  // namespace kavlo::testing
