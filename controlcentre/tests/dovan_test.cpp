#include "controlcentre/QZ30DovanCounter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>

#include "package/QZ3xBasic.h"
#include "platform/Clock.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

namespace kavlo {
namespace {

using kavlo::testing::EnvGuard;
using kavlo::testing::NowGuard;
using kavlo::testing::TempDir;

QString text(int n) { return TLanguage::gettext(std::uint16_t(n)); }

// Runs `step` on the next modal dialog (the save dialog) once it is up, and again on every tick
// until that dialog has finished, so a step the dialog did not take is tried again.
void whenmodal(std::function<void(QWidget*)> step) {
    auto* timer = new QTimer;
    timer->setInterval(20);
    auto tries = std::make_shared<int>(0);
    auto hooked = std::make_shared<bool>(false);
    QObject::connect(timer, &QTimer::timeout, [timer, step, tries, hooked] {
        QWidget* modal = QApplication::activeModalWidget();
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (dialog != nullptr && !*hooked) {
            *hooked = true;
            QObject::connect(dialog, &QDialog::finished, timer, [timer] {
                timer->stop();
                timer->deleteLater();
            });
        }
        if (++*tries > 1000) {  // 20 s
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal dialog came up or it did not finish";
            if (dialog != nullptr) dialog->reject();
            return;
        }
        if (modal != nullptr) step(modal);
    });
    timer->start();
}

// Types `name` into the save dialog in `folder` and accepts it as a user would. (selectFile leaves
// the name field alone while it has the focus.)
void pick(QWidget* dialog, const QString& folder, const QString& name, const std::function<void()>& before = {}) {
    auto* picker = qobject_cast<QFileDialog*>(dialog);
    ASSERT_NE(picker, nullptr);
    picker->setDirectory(folder);
    auto* edit = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    edit->setText(name);
    if (before) before();
    static_cast<QDialog*>(picker)->accept();  // virtual: the dialog checks the name as for the Save button
}

void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &event);
}

// Lines of a saved log: UTF-8 with a byte order mark, CR LF after every line.
QStringList loglines(const QByteArray& bytes) {
    if (!bytes.startsWith("\xEF\xBB\xBF")) return {QStringLiteral("<no byte order mark>")};
    QString s = QString::fromUtf8(bytes.mid(3));
    if (!s.isEmpty() && !s.endsWith(QLatin1String("\r\n"))) return {QStringLiteral("<no closing CR LF>")};
    QStringList lines = s.split(QStringLiteral("\r\n"));
    lines.removeLast();
    return lines;
}

// Each test is a fresh installation: the ini folder (form positions) and a data folder in a temp
// folder; a new form stands for a new program start.
class Dovan : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TLanguage::setdir(kavlo::testing::programDir());
        TLanguage::loadtexts(0);
    }
    static void TearDownTestSuite() { TLanguage::reset(); }

    void SetUp() override {
        EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
        EnvGuard::set("XDG_RUNTIME_DIR", tmp.mkdir(QStringLiteral("run")));
        unsetenv("ALLUSERSPROFILE");
        data = tmp.mkdir(QStringLiteral("data"));
        ASSERT_TRUE(TLanguage::isloaded());
    }

    std::unique_ptr<TDovanCounter> start() {
        auto f = std::make_unique<TDovanCounter>();
        f->load(data);
        return f;
    }
    QByteArray file(const QString& name) const { return tmp.read(QStringLiteral("data/") + name); }
    QStringList log() const { return loglines(file(QStringLiteral("DovanCounterLog.txt"))); }
    static bool shown(const TDovanCounter& f, int row) { return f.AdvStringGrid1->rowHeight(row) > 0; }
    static QStringList tail(const QStringList& l, int n) { return l.mid(l.size() - n); }

    TempDir tmp;
    EnvGuard env{"PUBLIC", "ALLUSERSPROFILE", "XDG_RUNTIME_DIR"};
    QString data;
    const TDateTime t1 = encodeDateTime(2024, 3, 4, 5, 6, 7);
    const TDateTime t2 = encodeDateTime(2024, 3, 5, 8, 9, 10);
};

TEST_F(Dovan, StartWritesTheStartLinesAndShowsNoRow) {
    const TDateTime now = encodeDateTime(2024, 1, 2, 3, 4, 5);
    NowGuard pinned(now);
    auto f = start();
    const QStringList start = {QString(), datetimetostr(now) + QStringLiteral("   ->  ") + text(898)};
    EXPECT_EQ(f->memolines(), start);
    EXPECT_EQ(f->Memo1->toPlainText(), start.join(QLatin1Char('\n')));
    EXPECT_EQ(log(), start);
    for (int z = 0; z < 256; ++z) {
        EXPECT_EQ(f->AdvStringGrid1->cell(0, z + 1), QString::number(z));
        EXPECT_FALSE(shown(*f, z + 1)) << z;
    }
    EXPECT_EQ(f->AdvStringGrid1->colWidth(TDovanCounter::ColValue), 0);
    // Nothing came in yet: no grid file.
    EXPECT_FALSE(QFile::exists(data + QStringLiteral("DovanCounter.dat")));
    // A second load is no second start.
    f->load(data);
    EXPECT_EQ(f->memolines(), start);
}

TEST_F(Dovan, CounterValuesShowTheirZonesRow) {
    auto f = start();
    struct Case {
        std::uint8_t zone;
        std::uint32_t value, number;
    };
    const Case cases[] = {{7, 3, 1234}, {0, 65535, 0}, {255, 1, 65535}};
    for (const Case& c : cases) {
        f->setcounter(c.zone, c.value, c.number);
        const int row = c.zone + 1;
        EXPECT_TRUE(shown(*f, row)) << int(c.zone);
        EXPECT_EQ(f->AdvStringGrid1->cell(1, row), QString::number(c.value));
        EXPECT_EQ(f->AdvStringGrid1->cell(2, row), QString::number(c.number));
        // Each value rewrites the grid file.
        ui::Grid saved;
        ASSERT_TRUE(saved.loadFromFile(data + QStringLiteral("DovanCounter.dat")));
        EXPECT_EQ(saved.cell(1, row), QString::number(c.value));
        EXPECT_EQ(saved.cell(2, row), QString::number(c.number));
    }
    EXPECT_FALSE(shown(*f, 9));
    EXPECT_FALSE(shown(*f, 2));
    EXPECT_TRUE(file(QStringLiteral("DovanCounter.dat")).startsWith("KavloGrid;1;4;257\r\n"));
}

TEST_F(Dovan, ResetLogsTheOldNumberAndStampsTheZone) {
    auto f = start();
    f->setcounter(7, 12, 4321);
    f->resetcounter(7, t1);
    EXPECT_EQ(f->AdvStringGrid1->cell(1, 8), QStringLiteral("0"));
    EXPECT_EQ(f->AdvStringGrid1->cell(2, 8), QStringLiteral("0"));
    EXPECT_EQ(f->AdvStringGrid1->cell(3, 8), datetimetostr(t1));
    EXPECT_TRUE(shown(*f, 8));
    const QStringList lines = {QString(),
                               datetimetostr(t1) + QStringLiteral("   ->  ") + text(899) + QStringLiteral(" 7"),
                               text(893) + QStringLiteral(": 4321")};
    EXPECT_EQ(tail(f->memolines(), 3), lines);
    EXPECT_EQ(log(), f->memolines());

    // A zone reset before any value: the old number is empty, the row shows.
    f->resetcounter(200, t2);
    EXPECT_EQ(f->memolines().back(), text(893) + QStringLiteral(": "));
    EXPECT_TRUE(shown(*f, 201));
    EXPECT_EQ(log(), f->memolines());

    // The saved grid keeps the reset times too.
    ui::Grid saved;
    ASSERT_TRUE(saved.loadFromFile(data + QStringLiteral("DovanCounter.dat")));
    EXPECT_EQ(saved.cell(3, 8), datetimetostr(t1));
    EXPECT_EQ(saved.cell(3, 201), datetimetostr(t2));
}

TEST_F(Dovan, OnlyModeChangesAreLogged) {
    auto f = start();
    struct Step {
        std::uint8_t mode;
        QString logged;  // empty: nothing added
    };
    const Step steps[] = {
        {3, {}},  // the mode at program start
        {0, text(901)}, {0, {}}, {1, text(902)}, {5, QStringLiteral("???")}, {5, {}}, {3, QStringLiteral("???")},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(int(s.mode));
        const QStringList before = f->memolines();
        f->setmode(s.mode, t1);
        if (s.logged.isEmpty()) {
            EXPECT_EQ(f->memolines(), before);
            continue;
        }
        EXPECT_EQ(f->memolines().size(), before.size() + 2);
        EXPECT_EQ(tail(f->memolines(), 2),
                  (QStringList{QString(), datetimetostr(t1) + QStringLiteral("   ->  ") + text(900) + QStringLiteral("  ") + s.logged}));
        EXPECT_EQ(log(), f->memolines());
    }
}

TEST_F(Dovan, RestartShowsTheSavedRowsWithAValue) {
    QStringList firstlog;
    {
        auto f = start();
        f->setcounter(3, 1, 11);
        f->setcounter(200, 2, 22);
        f->resetcounter(3, t1);
        firstlog = f->memolines();
    }
    const TDateTime now = encodeDateTime(2024, 6, 1, 12, 0, 0);
    NowGuard pinned(now);
    auto f = start();
    for (int row = 1; row <= 256; ++row) EXPECT_EQ(shown(*f, row), row == 4 || row == 201) << row;
    EXPECT_EQ(f->AdvStringGrid1->cell(2, 4), QStringLiteral("0"));
    EXPECT_EQ(f->AdvStringGrid1->cell(3, 4), datetimetostr(t1));
    EXPECT_EQ(f->AdvStringGrid1->cell(1, 201), QStringLiteral("2"));
    EXPECT_EQ(f->AdvStringGrid1->cell(2, 201), QStringLiteral("22"));
    EXPECT_EQ(f->AdvStringGrid1->cell(0, 201), QStringLiteral("200"));
    // The log goes on where it ended.
    EXPECT_EQ(f->memolines(), firstlog + QStringList({QString(), datetimetostr(now) + QStringLiteral("   ->  ") + text(898)}));
    EXPECT_EQ(log(), f->memolines());
}

TEST_F(Dovan, OldAndDamagedFilesAreReadSafely) {
    // A log of the old program in the 8-bit code page, with text that looks like markup.
    tmp.write(QStringLiteral("data/DovanCounterLog.txt"), "Z\xE4hler <b>7</b>\r\n\r\nend\n");
    // A grid file of the wrong size: every zone keeps its row.
    tmp.write(QStringLiteral("data/DovanCounter.dat"), "KavloGrid;1;3;3\r\na;b;c\r\n0;5;6\r\n1;;\r\n");
    auto f = start();
    EXPECT_EQ(f->memolines().mid(0, 3), (QStringList{QStringLiteral("Z\u00E4hler <b>7</b>"), QString(), QStringLiteral("end")}));
    EXPECT_TRUE(f->Memo1->toPlainText().startsWith(QStringLiteral("Z\u00E4hler <b>7</b>\n")));
    EXPECT_EQ(f->AdvStringGrid1->colCount(), 4);
    EXPECT_EQ(f->AdvStringGrid1->rowCount(), 257);
    EXPECT_TRUE(shown(*f, 1));  // zone 0 had a value
    EXPECT_FALSE(shown(*f, 2));
    f->setcounter(255, 9, 99);
    EXPECT_EQ(f->AdvStringGrid1->cell(2, 256), QStringLiteral("99"));
    EXPECT_EQ(f->AdvStringGrid1->cell(0, 256), QStringLiteral("255"));
    // Written back in our own form.
    EXPECT_EQ(log().first(), QStringLiteral("Z\u00E4hler <b>7</b>"));

    // Not a grid file at all: ignored.
    TempDir other;
    other.write(QStringLiteral("DovanCounter.dat"), "\x01\x02 rubbish");
    TDovanCounter g;
    g.load(other.path());
    EXPECT_EQ(g.AdvStringGrid1->rowCount(), 257);
    for (int row = 1; row <= 256; ++row) EXPECT_FALSE(shown(g, row));
}

TEST_F(Dovan, ShiftDeleteEmptiesTheViewOnly) {
    auto f = start();
    f->setcounter(1, 5, 50);
    f->resetcounter(2, t1);
    f->setcounter(9, 7, 70);
    const QByteArray before = file(QStringLiteral("DovanCounter.dat"));

    press(f->AdvStringGrid1, Qt::Key_Delete);  // without Shift: nothing
    EXPECT_EQ(f->AdvStringGrid1->cell(2, 2), QStringLiteral("50"));
    press(f->AdvStringGrid1, Qt::Key_Delete, Qt::ShiftModifier);
    for (int row = 1; row <= 256; ++row) {
        EXPECT_FALSE(shown(*f, row)) << row;
        EXPECT_TRUE(f->AdvStringGrid1->cell(1, row).isEmpty());
        EXPECT_TRUE(f->AdvStringGrid1->cell(2, row).isEmpty());
    }
    EXPECT_EQ(f->AdvStringGrid1->cell(0, 10), QStringLiteral("9"));
    EXPECT_EQ(file(QStringLiteral("DovanCounter.dat")), before);

    // The next value rewrites the file without the emptied ones.
    f->setcounter(4, 1, 2);
    ui::Grid saved;
    ASSERT_TRUE(saved.loadFromFile(data + QStringLiteral("DovanCounter.dat")));
    EXPECT_TRUE(saved.cell(2, 10).isEmpty());
    EXPECT_EQ(saved.cell(2, 5), QStringLiteral("2"));
}

TEST_F(Dovan, EscClosesTheForm) {
    auto f = start();
    f->show();
    QApplication::processEvents();
    ASSERT_TRUE(f->isVisible());
    press(f->Memo1, Qt::Key_Escape);
    EXPECT_FALSE(f->isVisible());
    // The form lives on: counters still arrive.
    f->setcounter(7, 1, 1);
    EXPECT_TRUE(shown(*f, 8));
}

TEST_F(Dovan, ActivationSetsTheTexts) {
    auto f = start();
    f->show();
    QApplication::processEvents();
    EXPECT_EQ(f->windowTitle(), text(890));
    EXPECT_EQ(f->Label1->text(), text(891) + QLatin1Char(':'));
    EXPECT_EQ(f->Label2->text(), text(894) + QLatin1Char(':'));
    EXPECT_EQ(f->AdvStringGrid1->cell(0, 0), text(896));
    EXPECT_EQ(f->AdvStringGrid1->cell(1, 0), text(892));
    EXPECT_EQ(f->AdvStringGrid1->cell(2, 0), text(893));
    EXPECT_EQ(f->AdvStringGrid1->cell(3, 0), text(895));
    EXPECT_EQ(f->Button1->text(), text(897));
    EXPECT_EQ(f->Button2->text(), text(903));
    EXPECT_EQ(f->Label1->textFormat(), Qt::PlainText);
    EXPECT_TRUE(f->staysontop());
    EXPECT_FALSE(f->isbusy());
}

TEST_F(Dovan, SavingTheLogAsksForAFile) {
    auto f = start();
    f->setmode(1, t1);
    f->show();
    QApplication::processEvents();
    const QStringList lines = f->memolines();
    const QString chosen = tmp.mkdir(QStringLiteral("chosen"));

    struct Seen {
        bool busy = false, ontop = true;
    } seen;
    auto choose = [&](const QString& name) {
        whenmodal([&, name](QWidget* dialog) {
            seen = {f->isbusy(), f->staysontop()};
            pick(dialog, chosen, name);
        });
    };

    // Save Log File: a copy, the log stays. The default extension is added.
    choose(QStringLiteral("copy"));
    f->Button1Click();
    EXPECT_TRUE(seen.busy);
    EXPECT_FALSE(seen.ontop);
    EXPECT_FALSE(f->isbusy());
    EXPECT_TRUE(f->staysontop());
    EXPECT_EQ(loglines(tmp.read(QStringLiteral("chosen/copy.txt"))), lines);
    EXPECT_EQ(f->memolines(), lines);

    // Cancelled: nothing is cleared.
    whenmodal([](QWidget* dialog) { static_cast<QFileDialog*>(dialog)->reject(); });
    f->Button2Click();
    EXPECT_EQ(f->memolines(), lines);
    EXPECT_EQ(log(), lines);
    EXPECT_FALSE(f->isbusy());

    // Save & Clear: the copy holds the log, the log is emptied.
    choose(QStringLiteral("cleared.txt"));
    f->Button2Click();
    EXPECT_EQ(loglines(tmp.read(QStringLiteral("chosen/cleared.txt"))), lines);
    EXPECT_TRUE(f->memolines().isEmpty());
    EXPECT_TRUE(f->Memo1->toPlainText().isEmpty());
    EXPECT_EQ(file(QStringLiteral("DovanCounterLog.txt")), QByteArray("\xEF\xBB\xBF"));
    EXPECT_TRUE(f->staysontop());

    // The copy cannot be written (its folder went away meanwhile): the log is kept.
    f->setmode(0, t2);
    const QStringList kept = f->memolines();
    const QString gone = tmp.mkdir(QStringLiteral("gone"));
    whenmodal([&](QWidget* dialog) {
        pick(dialog, gone, QStringLiteral("lost.txt"), [&] { QDir(gone).removeRecursively(); });
    });
    f->Button2Click();
    EXPECT_EQ(f->memolines(), kept);
    EXPECT_EQ(log(), kept);
}

}  // namespace
}  // namespace kavlo
