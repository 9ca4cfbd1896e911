#pragma once
// The property sheet with the tree editor, the value dialog and a front end over a data folder and
// an ini folder of its own; prompts are answered through the real dialog and message boxes through
// the hook.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "setupeditor/SetupEd30DevEd.h"
#include "setupeditor/SetupEd30PropMask.h"
#include "setupeditor/SetupEd30Wert.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFE.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/SetupFileBuilder.h"
#include "testing/TempDir.h"

namespace kavlo::setupeditor::testing {

using kavlo::testing::SetupFileBuilder;

struct Answer {
    QString text;
    bool ok = true;
    int choice = -1;  // the dialog's Station (0) / Diverter (1) choice; -1 as preselected
};

class PropMaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        kavlo::testing::EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
        data = tmp.mkdir(QStringLiteral("data"));
        TLanguage::setdir(kavlo::testing::programDir());
        TLanguage::loadtexts(0);
        m_hook = ui::setMessageBoxHook([this](const ui::MessageBoxRequest& r) {
            messages << r.text;
            return int(ui::IDOK);
        });
        // Answers the value dialog whenever it shows, from the queue.
        m_answerer = new QTimer;
        m_answerer->setInterval(5);
        QObject::connect(m_answerer, &QTimer::timeout, [this] {
            if (!wert.isVisible()) return;
            asked << wert.windowTitle();
            defaults << wert.Edit1->text();
            diverterchosen.push_back(wert.RadioButton2->isChecked());
            if (answers.empty()) {
                wert.Button2Click();
                return;
            }
            const Answer a = answers.front();
            answers.pop_front();
            if (a.choice == 0) wert.RadioButton1->setChecked(true);
            if (a.choice == 1) wert.RadioButton2->setChecked(true);
            wert.Edit1->setText(a.text);
            if (a.ok)
                wert.Button1Click();
            else
                wert.Button2Click();
        });
        m_answerer->start();
    }
    void TearDown() override {
        delete m_answerer;
        sheet.reset();
        deved.reset();
        DevEd = nullptr;
        PropMask = nullptr;
        Wert = nullptr;
        QZFE = nullptr;
        TPropMask::colourdialog = nullptr;
        TPropMask::opendialog = nullptr;
        ui::setMessageBoxHook(m_hook);
        TLanguage::reset();
    }

    // Writes the setup, opens the tree editor (its first activation loads it) and the sheet.
    void open(const SetupFileBuilder& b) {
        ASSERT_TRUE(b.writeInto(data));
        fe.init(data, 0);
        QZFE = &fe;
        Wert = &wert;
        sheet = std::make_unique<TPropMask>();
        PropMask = sheet.get();
        deved = std::make_unique<TDevEd>(fe);
        DevEd = deved.get();
        deved->show();
        ASSERT_TRUE(kavlo::testing::waitUntil([&] { return deved->isVisible() && sheet->isVisible(); }));
        QCoreApplication::processEvents();  // the sheet's first activation follows its show
    }
    void sample() { open(kavlo::testing::sampleInstallation()); }

    // Selects the node's row in the tree; false when it has none.
    bool pick(std::uint16_t address, std::uint8_t cc = 0) {
        const int slot = deved->findslot(address, cc);
        const int row = deved->slotrow(slot);
        if (slot == 0 && address != 0) return false;
        if (row >= deved->model().rows().rowCount()) return false;
        deved->AdvStringGrid1->setCurrentCell(ColDevice, row);
        deved->AdvStringGrid1SelectionChanged();
        activate();
        return sheet->copy().devnr == address || address == 0;
    }
    // The sheet's first activation, queued by its first show.
    void activate() { QCoreApplication::sendPostedEvents(sheet.get(), QEvent::MetaCall); }
    // Selects the row of a slot.
    bool pickslot(int slot) {
        const int row = deved->slotrow(slot);
        if (row >= deved->model().rows().rowCount()) return false;
        deved->AdvStringGrid1->setCurrentCell(ColDevice, row);
        deved->AdvStringGrid1SelectionChanged();
        activate();
        return int(sheet->copy().entry) == slot;
    }
    // The node of the address in the model.
    qzdevice node(std::uint16_t address, std::uint8_t cc = 0) const {
        return deved->getdevice(deved->findslot(address, cc));
    }
    // A user's choice in a box: the item, then the box's activated signal.
    static void choose(QComboBox* box, int item) {
        box->setCurrentIndex(item);
        Q_EMIT box->activated(item);
    }
    static void type(QLineEdit* e, const QString& text) {
        e->setText(text);
        Q_EMIT e->textEdited(text);
    }
    // Typed and then left.
    static void finish(QLineEdit* e, const QString& text) {
        type(e, text);
        Q_EMIT e->editingFinished();
    }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) sheet->Timer1Timer();
    }
    QString inifolder() const { return tmp.path() + QStringLiteral("public/Kavlo/Kavlo3x/"); }
    // The bytes of gfxedit<n>.qzw.
    QByteArray linkfile(int n) const {
        QFile f(inifolder() + QStringLiteral("gfxedit%1.qzw").arg(n));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    kavlo::testing::TempDir tmp;
    kavlo::testing::EnvGuard env{"PUBLIC"};
    QString data;
    TQZFE fe;
    TWert wert;
    std::unique_ptr<TPropMask> sheet;
    std::unique_ptr<TDevEd> deved;
    std::deque<Answer> answers;
    QStringList asked, defaults, messages;
    std::vector<bool> diverterchosen;

private:
    QTimer* m_answerer = nullptr;
    ui::MessageBoxHook m_hook;
};

}  // namespace kavlo::setupeditor::testing
