/*
 * Lets a test drive the tree editor's model without any window. A test writes a built setup file
 * and loads it with load(), queues replies with ok() and cancel(), then calls the model's button
 * handlers. The prompts use up the replies in order, while the host records what was asked, said
 * and shown. The rows are then read through rowof() or names(), and the saved list through
 * indexlist().
 */
#pragma once
// A data folder with a front end on it, the editor's model over it and a host that answers the
// prompts from a script.

#include <gtest/gtest.h>

#include <QStringList>
#include <deque>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "setupeditor/SetupEd30Model.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "testing/Helpers.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"

// In the global namespace because QString is there: googletest finds PrintTo by argument-dependent
// lookup.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace kavlo::setupeditor::testing {

using kavlo::testing::SetupFileBuilder;

struct Asked {
    QString caption, def;
    int top, left;
};

class ScriptHost : public DevEdHost {
public:
    Reply ask(const QString& caption, const QString& def, int top, int left) override {
        asked.push_back({caption, def, top, left});
        // A prompt the test did not expect would be asked again forever.
        if (answers.empty()) throw std::runtime_error("unexpected prompt " + caption.toStdString());
        Reply r = answers.front();
        answers.pop_front();
        // Anything but Ok hands back the default, so cancel() can leave the value empty.
        if (r.answer != Answer::Ok) r.value = def;
        return r;
    }
    void message(const QString& text, bool error) override {
        messages << text;
        errors.push_back(error);
    }
    void shownode(qzdevice* n) override {
        ++shown;
        last = n;
    }
    void ccpromptposition(int& top, int& left) override {
        top = 300;
        left = 400;
    }

    void ok(const QString& v) { answers.push_back({v, Answer::Ok}); }
    void cancel() { answers.push_back({{}, Answer::Cancel}); }

    std::deque<Reply> answers;
    std::vector<Asked> asked;
    QStringList messages;
    std::vector<bool> errors;
    int shown = 0;
    qzdevice* last = nullptr;
};

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        fe.init(tmp.path(), 0);
        TLanguage::setdir(kavlo::testing::programDir());
        TLanguage::loadtexts(0);
    }
    void TearDown() override { TLanguage::reset(); }

    QString file() const { return tmp.file(QLatin1String(SetupFileBuilder::FileName)); }
    // A failed ASSERT leaves only this function, not the calling test.
    void load(const SetupFileBuilder& b) {
        ASSERT_TRUE(b.writeInto(tmp.path()));
        model.Button5Click();
    }
    // Row of the node with that address (and CC), -1 when it has none.
    int rowof(std::uint16_t address, std::uint8_t cc) const {
        const int slot = model.findslot(address, cc);
        // For a slot without a row slotrow() can give rowCount(), one past the last row, hence the
        // two checks below.
        const int row = model.slotrow(slot);
        return slot == 0 || row >= model.rows().rowCount() ? -1 : row;
    }
    // The Device/Zone/CC texts of the rows in order.
    QStringList names() const {
        QStringList out;
        for (int r = 1; r < model.rows().rowCount(); ++r) {
            QString n;
            // The first filled cell from ColCC to ColDevice names the row.
            for (int c = ColCC; c <= ColDevice && n.isEmpty(); ++c) n = model.rows().cell(c, r);
            out << n;
        }
        return out;
    }
    QStringList indexlist() {
        QStringList out;
        fe.opensetupfile();
        // Entries count from 1 and "End" marks the first number not in use.
        for (int n = 1;; ++n) {
            const QString s = fe.readdeviceindex(n);
            if (s == QLatin1String("End")) break;
            out << s;
        }
        return out;
    }

    kavlo::testing::TempDir tmp;
    TQZFE fe;
    ScriptHost host;
    // Refers to fe and host, so it is declared after them and destroyed before them.
    TDevEdModel model{fe, host};
};

}  // namespace kavlo::setupeditor::testing
