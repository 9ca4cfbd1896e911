// The setup editor used as an installer uses it, on the demo installation: the tree editor and its
// property sheet both take clicks and keys while the tree editor is open, every edit made through
// the windows reaches the saved file and nothing else changes there, every control a user can
// change on the sheet's tabs is enabled and takes a value, and the tree editor's status line keeps
// a selection while the sheet ticks; the tick goes on while a zone colour's pass waits for the 3D view.

#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QSet>
#include <QToolButton>

#include "platform/IniFile.h"
#include "setupeditor/tests/windows_fixture.h"
#include "testing/Helpers.h"

using namespace kavlo;
using namespace kavlo::setupeditor;
using namespace kavlo::setupeditor::testing;
using namespace kavlo::setupeditor::propmask;

namespace {

// "section/key" of every key whose value differs between the files, or that only one holds; the
// device index is compared as the set of sections it lists.
QSet<QString> differences(const QByteArray& before, const QByteArray& after) {
    IniFile a, b;
    a.loadFromBytes(before);
    b.loadFromBytes(after);
    QSet<QString> out;
    QSet<QString> sections;
    for (const QString& s : a.sections()) sections << s;
    for (const QString& s : b.sections()) sections << s;
    for (const QString& s : sections) {
        if (s == QLatin1String("DeviceIndex")) continue;
        QSet<QString> keys;
        for (const QString& k : a.keys(s)) keys << k;
        for (const QString& k : b.keys(s)) keys << k;
        for (const QString& k : keys) {
            const QString none = QStringLiteral("<none>");
            if (a.readString(s, k, none) != b.readString(s, k, none)) out << s + QLatin1Char('/') + k;
        }
    }
    auto listed = [](IniFile& f) {
        QSet<QString> l;
        for (const QString& k : f.keys(QStringLiteral("DeviceIndex"))) {
            const QString v = f.readString(QStringLiteral("DeviceIndex"), k);
            if (k.startsWith(QLatin1String("Dev")) && v != QLatin1String("End")) l << v;
        }
        return l;
    };
    const QSet<QString> la = listed(a), lb = listed(b);
    for (const QString& l : la - lb) out << QStringLiteral("DeviceIndex-") + l;
    for (const QString& l : lb - la) out << QStringLiteral("DeviceIndex+") + l;
    return out;
}

// "section/key" of every key of `before` that `after` lacks or holds with another value.
QSet<QString> changed(const QByteArray& before, const QByteArray& after) {
    QSet<QString> out;
    for (const QString& k : differences(before, after)) {
        const int slash = k.indexOf(u'/');
        IniFile a;
        a.loadFromBytes(before);
        if (slash < 0 || a.valueExists(k.left(slash), k.mid(slash + 1))) out << k;
    }
    return out;
}

std::string sorted(const QSet<QString>& s) {
    QStringList l(s.begin(), s.end());
    l.sort();
    return l.join(u' ').toStdString();
}

constexpr std::uint16_t kStation = 0x0102;   // zone 1, station 2 of CC 1 (DevCC01Z001S002)
constexpr std::uint16_t kZone = 0x01FE;      // zone 1
constexpr std::uint16_t kDiverter = 0x0181;  // zone 1, diverter 1
constexpr std::uint16_t kOther = 0x0103;     // zone 1, station 3

// The colour dialog answered through its window: the colour typed into its HTML field.
std::unique_ptr<WhenModal> answercolour(const QString& html) {
    return std::make_unique<WhenModal>([](QWidget* m) { return qobject_cast<QColorDialog*>(m) != nullptr; },
                                       [html](QWidget* m) {
                                           QLineEdit* field = nullptr;
                                           for (QLineEdit* e : m->findChildren<QLineEdit*>())
                                               if (!qobject_cast<QAbstractSpinBox*>(e->parentWidget())) field = e;
                                           ASSERT_NE(field, nullptr);
                                           type(field, html);
                                           key(field, Qt::Key_Return);
                                       });
}

}  // namespace

// The installer's round: a station's travel time, distance, type and predecessor, its X position,
// and the colour of its zone; saved through the menu. The file then differs from the one before in
// exactly those keys: the station's six, and the colour of every node of the zone.
TEST_F(SetupEdWindows, EditsMadeThroughTheWindowsReachTheFileAndNothingElseChanges) {
    const QByteArray before = kavlo::testing::readFile(setupfile());
    // Saved once unchanged: the editor writes the 3D keys a section lacks.
    edit([&] { save(); });
    const QByteArray unchanged = kavlo::testing::readFile(setupfile());
    // The demo's one device whose type was never chosen is not saved.
    const QString unsaved = QStringLiteral("DeviceIndex-DevCC01Z002S003");
    EXPECT_EQ(sorted(changed(before, unchanged)), unsaved.toStdString());
    edit([&] {
        // The first show opens on the Graphics tab.
        EXPECT_EQ(PropMask->PageControl1->currentIndex(), TabGraphics);
        pick(kStation, 1);
        choosetab(PropMask->PageControl1, TabStation);
        ASSERT_EQ(PropMask->PageControl1->currentIndex(), TabStation) << "the sheet takes no clicks";
        type(PropMask->Edit6, QStringLiteral("12"));
        type(PropMask->Edit9, QStringLiteral("345"));
        choose(PropMask->ComboBox1, 11);  // a station of type 21
        {
            auto prompt = answerprompt(QStringLiteral("0"), 1);  // diverter 0 of the zone
            click(PropMask->Edit4);
            EXPECT_TRUE(prompt->done());
        }
        choosetab(PropMask->PageControl1, TabGraphics);
        ASSERT_EQ(PropMask->PageControl1->currentIndex(), TabGraphics);
        type(PropMask->Edit30, QStringLiteral("25"));
        ASSERT_TRUE(ticks(PropMask->Timer1, 2));  // the tick hands the 3D values to the model

        pick(kZone, 1);
        EXPECT_EQ(PropMask->PageControl1->currentIndex(), TabGraphics);
        {
            auto colour = answercolour(QStringLiteral("#102030"));
            click(PropMask->LabeledEdit23->Edit);
            EXPECT_TRUE(colour->done());
        }
        ASSERT_TRUE(ticks(PropMask->Timer1, 2));
        save();
    });
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
    const QByteArray after = kavlo::testing::readFile(setupfile());

    QSet<QString> expected;
    const QString station = QStringLiteral("DevCC01Z001S002/");
    for (const char* k : {"dist", "meter", "typ", "devbefore", "pos3dx", "gfxfarbe"})
        expected << station + QLatin1String(k);
    for (const char* s : {"DevCC01Z001D254", "DevCC01Z001W000", "DevCC01Z001W001", "DevCC01Z001S001",
                          "DevCC01Z001S003", "DevCC01Z001S004"})
        expected << QLatin1String(s) + QStringLiteral("/gfxfarbe");
    EXPECT_EQ(sorted(differences(unchanged, after)), sorted(expected));
    EXPECT_EQ(sorted(changed(before, after)), sorted(expected + QSet<QString>{unsaved}));

    IniFile f;
    f.loadFromBytes(after);
    const QString s = QStringLiteral("DevCC01Z001S002");
    EXPECT_EQ(f.readString(s, QStringLiteral("dist")), QStringLiteral("120"));
    EXPECT_EQ(f.readString(s, QStringLiteral("meter")), QStringLiteral("345"));
    EXPECT_EQ(f.readString(s, QStringLiteral("typ")), QStringLiteral("21"));
    EXPECT_EQ(f.readString(s, QStringLiteral("devbefore")), QStringLiteral("128"));
    EXPECT_EQ(f.readString(s, QStringLiteral("pos3dx")), QStringLiteral("25"));
    EXPECT_EQ(f.readString(QStringLiteral("DevCC01Z001D254"), QStringLiteral("gfxfarbe")),
              QString::number(0x302010));
}

// A zone's colour starts the send-all pass, which waits while no 3D view is linked; the sheet's
// tick goes on meanwhile, so a position typed afterwards reaches the model before another node is
// picked, and the file.
TEST_F(SetupEdWindows, APositionTypedAfterAZoneColourReachesTheFile) {
    edit([&] {
        pick(kZone, 1);
        choosetab(PropMask->PageControl1, TabGraphics);
        ASSERT_EQ(PropMask->PageControl1->currentIndex(), TabGraphics);
        {
            auto colour = answercolour(QStringLiteral("#203040"));
            click(PropMask->LabeledEdit23->Edit);
            EXPECT_TRUE(colour->done());
        }
        ASSERT_TRUE(ticks(PropMask->Timer2, 1));  // the pass runs, waiting for the link
        type(PropMask->Edit30, QStringLiteral("33"));
        const std::int32_t typed = PropMask->gfx().pos3dx;
        // Only the tick hands it on: a pick before it shows the next node without it.
        EXPECT_TRUE(kavlo::testing::waitUntil([&] { return DevEd->getgfx(4, 1).pos3dx == typed; }, std::chrono::seconds(30)));
        pick(kStation, 1);
        save();
    });
    EXPECT_TRUE(messages.isEmpty()) << messages.join(u'|').toStdString();
    IniFile f(setupfile());
    EXPECT_EQ(f.readString(QStringLiteral("DevCC01Z001D254"), QStringLiteral("pos3dx")), QStringLiteral("33"));
}

// One pass over each tab: every control a user can change there is enabled, shown, and takes a
// value typed, chosen or clicked through the window.
TEST_F(SetupEdWindows, EveryControlAUserCanChangeIsEnabledAndTakesAValue) {
    edit([&] {
        TPropMask* p = PropMask;
        struct Control {
            const char* name;
            QWidget* widget;
            std::function<void()> act;
            std::function<bool()> took;
        };
        auto run = [](const char* tab, const std::vector<Control>& controls) {
            for (const Control& c : controls) {
                SCOPED_TRACE(std::string(tab) + " " + c.name);
                EXPECT_TRUE(c.widget->isEnabled());
                EXPECT_TRUE(c.widget->isVisible());
                c.act();
                QTest::qWait(20);
                EXPECT_TRUE(c.took());
            }
        };
        auto sub = [p](QWidget* page) {
            return [p, page] { choosetab(p->PageControl3, p->PageControl3->indexOf(page)); };
        };

        pick(kOther, 1);
        choosetab(p->PageControl1, TabStation);
        ASSERT_EQ(p->PageControl1->currentIndex(), TabStation);
        std::unique_ptr<WhenModal> prompt;
        run("station", {
            {"ComboBox1", p->ComboBox1, [p] { choose(p->ComboBox1, 12); }, [p] { return p->copy().typ == 22; }},
            {"Edit4", p->Edit4,
             [&] {
                 prompt = answerprompt(QStringLiteral("1"), 0);
                 click(p->Edit4);
             },
             [p] { return p->copy().devbefore == 1; }},
            {"ComboBox2", p->ComboBox2, [p] { choose(p->ComboBox2, 5); }, [p] { return p->copy().dir == 5; }},
            {"Edit6", p->Edit6, [p] { type(p->Edit6, QStringLiteral("7")); }, [p] { return p->copy().dist == 70; }},
            {"Edit9", p->Edit9, [p] { type(p->Edit9, QStringLiteral("99")); }, [p] { return p->copy().meter == 99; }},
            {"ComboBox6", p->ComboBox6, [p] { choose(p->ComboBox6, 2); }, [p] { return p->copy().traffic == 2; }},
        });
        sub(p->TabSheet10)();
        run("other options", {
            {"ComboBox34", p->ComboBox34, [p] { choose(p->ComboBox34, 3); }, [p] { return p->copy().rectyp == 3; }},
        });
        sub(p->TabSheet13)();
        std::vector<Control> buffer;
        QCheckBox* equipment[] = {p->CheckBox39, p->CheckBox40, p->CheckBox41, p->CheckBox42, p->CheckBox43, p->CheckBox44};
        const int bit[] = {0, 1, 2, 3, 5, 6};
        for (int i = 0; i < 6; ++i) {
            QCheckBox* c = equipment[i];
            const int b = bit[i];
            buffer.push_back({"equipment", c, [c] { tick(c); }, [p, b] { return (p->copy().equiped >> b) & 1; }});
        }
        buffer.push_back(
            {"Edit39", p->Edit39, [p] { type(p->Edit39, QStringLiteral("4")); }, [p] { return p->copy().slots == 4; }});
        run("buffer", buffer);

        // The header's device number.
        {
            const int slot = p->copy().entry;
            auto number = answerprompt(QStringLiteral("9"));
            click(p->Edit3);
            EXPECT_TRUE(number->done());
            EXPECT_EQ(DevEd->getdevice(slot).devnr & 0xFF, 9);
        }
        click(p->Button1);
        EXPECT_EQ(messages.value(messages.size() - 1), p->Edit30->text());

        pick(kDiverter, 1);
        ASSERT_EQ(p->PageControl1->currentIndex(), TabDiverter);
        run("diverter", {
            {"Edit8", p->Edit8,
             [&] {
                 prompt = answerprompt(QStringLiteral("0"), 1);
                 click(p->Edit8);
             },
             [&] { return prompt->done() && p->copy().devbefore == 128; }},
            {"ComboBox3", p->ComboBox3, [p] { choose(p->ComboBox3, 7); }, [p] { return p->copy().dir == 7; }},
            {"Edit5", p->Edit5, [p] { type(p->Edit5, QStringLiteral("3")); }, [p] { return p->copy().dist == 30; }},
            {"Edit48", p->Edit48, [p] { type(p->Edit48, QStringLiteral("44")); }, [p] { return p->copy().meter == 44; }},
        });

        choosetab(p->PageControl1, TabGraphics);
        ASSERT_EQ(p->PageControl1->currentIndex(), TabGraphics);
        const gfxdata was = p->gfx();
        std::vector<Control> graphics = {
            {"CheckBox64", p->CheckBox64, [p] { tick(p->CheckBox64); }, [p, was] { return p->gfx().exist3d != was.exist3d; }},
            {"ComboBox73", p->ComboBox73, [p] { type(p->ComboBox73->lineEdit(), QStringLiteral("5")); },
             [p] { return p->step() == 5; }},
            {"LabeledEdit3", p->LabeledEdit3->Edit, [p] { type(p->LabeledEdit3->Edit, QStringLiteral("Hall")); },
             [p] { return QString(reinterpret_cast<const QChar*>(p->gfx().gfxname)).startsWith(u"Hall"); }},
            {"CheckBox70", p->CheckBox70, [p] { tick(p->CheckBox70); }, [p, was] { return p->gfx().useName != was.useName; }},
        };
        QLineEdit* coords[] = {p->Edit30, p->Edit34, p->Edit35, p->Edit36, p->Edit40, p->Edit41,
                               p->Edit42, p->Edit43, p->Edit44, p->Edit45, p->Edit46, p->Edit47};
        const char* names[] = {"Edit30", "Edit34", "Edit35", "Edit36", "Edit40", "Edit41",
                               "Edit42", "Edit43", "Edit44", "Edit45", "Edit46", "Edit47"};
        for (int i = 0; i < 12; ++i) {
            QLineEdit* e = coords[i];
            const QString v = i / 3 == 1 ? QStringLiteral("180") : QString::number(11 + i);
            graphics.push_back({names[i], e, [e, v] { type(e, v); key(e, Qt::Key_Return); }, [e, v] { return e->text() == v; }});
            UpDown* u = p->UpDowns[i];
            graphics.push_back({"UpDown", u->Up, [u] { click(u->Up); },
                                [e, v, i] { return e->text() == QString::number(v.toInt() + (i / 3 == 1 ? 90 : 5)); }});
        }
        for (int i = 0; i < 8; ++i) {
            QCheckBox* c = p->Signals[i];
            graphics.push_back({"signal", c, [c] { tick(c); }, [p, was, i] { return ((p->gfx().gfxrs ^ was.gfxrs) >> i) & 1; }});
        }
        graphics.push_back({"AdvStringGrid1", p->AdvStringGrid1, [p] { clickcell(p->AdvStringGrid1, 7, 2); },
                            [p] { return p->selectedwaypoint() == 6; }});
        graphics.push_back({"AdvStringGrid2", p->AdvStringGrid2, [p] { clickcell(p->AdvStringGrid2, 9, 1); },
                            [p] { return p->Edit45->hasFocus() || p->Edit45->text() == p->AdvStringGrid2->cell(9, 1); }});
        run("graphics", graphics);
        // Focus follows the mouse over the coordinate edits, so the wheel works on the one pointed at.
        QTest::mouseMove(windowof(p), p->Edit34->mapTo(p, p->Edit34->rect().center()));
        QTest::qWait(20);
        EXPECT_TRUE(p->Edit34->hasFocus());

        // A zone's colour and a building's floor picture.
        pick(kZone, 1);
        ASSERT_EQ(p->PageControl1->currentIndex(), TabGraphics);
        {
            auto colour = answercolour(QStringLiteral("#405060"));
            click(p->LabeledEdit23->Edit);
            EXPECT_TRUE(colour->done());
            EXPECT_EQ(p->gfx().gfxfarbe, 0x605040);
        }
        // The header's zone and CC numbers of a zone.
        {
            const int slot = p->copy().entry;
            auto number = answerprompt(QStringLiteral("9"));
            click(p->Edit2);
            EXPECT_TRUE(number->done());
            EXPECT_EQ(DevEd->getdevice(slot).devnr >> 8, 9);
            const qsizetype before = messages.size();
            auto cc = answerprompt(QStringLiteral("2"));
            click(p->Edit1);
            EXPECT_TRUE(cc->done());
            // CC 2 uses device numbers of this zone: the move is refused with a message.
            EXPECT_EQ(messages.size(), before + 1);
        }

        pick(0x0001, 0);
        ASSERT_EQ(p->copy().typ, 0);
        const QString bmp = demo().root + QStringLiteral("floor.bmp");
        QImage img(16, 8, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        ASSERT_TRUE(img.save(bmp, "BMP"));
        {
            auto dialog = std::make_unique<WhenModal>(
                [](QWidget* m) { return qobject_cast<QFileDialog*>(m) != nullptr; },
                [bmp](QWidget* m) {
                    auto* d = static_cast<QFileDialog*>(m);
                    QLineEdit* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                    ASSERT_NE(name, nullptr);
                    type(name, bmp);
                    key(name, Qt::Key_Return);
                });
            EXPECT_TRUE(p->Button2->isEnabled());
            click(p->Button2);
            EXPECT_TRUE(dialog->done());
        }
        EXPECT_TRUE(p->Image1->isVisible());
        EXPECT_TRUE(p->CheckBox68->isChecked());
        EXPECT_TRUE(QFile::exists(demo().dataFolder + QStringLiteral("floorpic1.bmp")));
        tick(p->CheckBox68);
        EXPECT_EQ(p->gfx().useBMP, 0);
    });
}

// The status line can be selected and copied while the sheet ticks, and column 5 shows "Loop!"
// whole: a zone whose two devices name each other as predecessor.
TEST_F(SetupEdWindows, TheStatusLineKeepsItsSelectionAndColumnFiveShowsTheWholeLoopText) {
    IniFile f(setupfile());
    f.writeInteger(QStringLiteral("DevCC01Z001S003"), QStringLiteral("devbefore"), 4);
    f.writeInteger(QStringLiteral("DevCC01Z001S004"), QStringLiteral("devbefore"), 3);
    ASSERT_TRUE(f.save());
    edit([&] {
        pick(kStation, 1);  // a device: the sheet's tick stores it and refreshes its row
        QLineEdit* status = DevEd->Edit1;
        ASSERT_TRUE(status->text().startsWith(QStringLiteral("Loop detected at "))) << status->text().toStdString();
        click(status);
        key(status, Qt::Key_A, Qt::ControlModifier);
        ASSERT_EQ(status->selectedText(), status->text());
        ASSERT_TRUE(ticks(PropMask->Timer1, 6));  // six ticks of the sheet
        EXPECT_EQ(status->selectedText(), status->text());

        const int row = DevEd->slotrow(DevEd->findslot(kOther, 1));
        EXPECT_EQ(DevEd->AdvStringGrid1->cell(ColLoop, row), QStringLiteral("Loop!"));
        const int text = DevEd->AdvStringGrid1->fontMetrics().horizontalAdvance(QStringLiteral("Loop!"));
        // The cell draws its text 2 pixels in from either side.
        EXPECT_GE(DevEd->AdvStringGrid1->cellRect(ColLoop, row).width() - 4, text);

        // Esc in the sheet closes the tree editor, and the sheet with it.
        key(PropMask, Qt::Key_Escape);
        EXPECT_FALSE(DevEd->isVisible());
        EXPECT_FALSE(PropMask->isVisible());
    });
}
