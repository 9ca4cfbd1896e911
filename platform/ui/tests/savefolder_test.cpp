// Where the save dialog of an export starts: the folder the user last saved into with this program
// (kept in its ini file), else the home folder, never the folder the program was started from.
// The real file dialog, answered through its window's key events.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "platform/IniFile.h"
#include "platform/ui/Exports.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"

namespace kavlo::ui {
namespace {

using testing::EnvGuard;
using testing::TempDir;

class SaveFolder : public ::testing::Test {
protected:
    void SetUp() override {
        EnvGuard::set("HOME", home.chopped(1));
        m_cwd = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(started));  // the folder the program was started from
        setSaveFolderFile({});
    }
    void TearDown() override {
        setSaveFolderFile({});
        QDir::setCurrent(m_cwd);
    }
    // The export's save dialog as a person answers it: where it opened, and `typed` (a whole path)
    // into its name field with Return; the name the export gets.
    QString save(const QString& typed, QString& openedin) {
        QTimer answer;
        answer.setInterval(100);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            answer.stop();
            openedin = dialog->directory().absolutePath();
            QTest::keyClick(dialog->windowHandle(), Qt::Key_A, Qt::ControlModifier);
            for (const QChar c : typed) QTest::keyClick(dialog->windowHandle(), c.toLatin1());
            QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
        });
        answer.start();
        return saveFileName(&owner, QStringLiteral("csv (*.csv)"), QStringLiteral("csv"));
    }

    TempDir tmp;
    const QString home = tmp.mkdir(QStringLiteral("home"));
    const QString started = tmp.mkdir(QStringLiteral("program"));
    const QString ini = tmp.mkdir(QStringLiteral("ini")) + QStringLiteral("Program.ini");
    EnvGuard env{"HOME"};
    QWidget owner;
    QString m_cwd;
};

TEST_F(SaveFolder, StartsAtHomeThenWhereTheUserLastSaved) {
    const QString out = tmp.mkdir(QStringLiteral("exports"));
    const QString other = tmp.mkdir(QStringLiteral("other"));
    tmp.write(QStringLiteral("ini/Program.ini"), "[Main]\r\nTop=10\r\n");
    setSaveFolderFile(ini);
    struct Step {
        const char* what;
        QString typed;
        QString openedin;
    } steps[] = {
        {"nothing kept yet", out + QStringLiteral("jobs"), home.chopped(1)},
        {"the folder saved into", other + QStringLiteral("b.csv"), out.chopped(1)},
        {"the last one", out + QStringLiteral("c.csv"), other.chopped(1)},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        QString openedin;
        const QString chosen = save(s.typed, openedin);
        EXPECT_EQ(openedin, s.openedin);
        EXPECT_EQ(chosen, s.typed.endsWith(QStringLiteral(".csv")) ? s.typed : s.typed + QStringLiteral(".csv"));
    }
    // Kept in the program's ini file beside what it held: the next run starts there too.
    const IniFile kept(ini);
    EXPECT_EQ(kept.readString(QStringLiteral("SaveDialog"), QStringLiteral("Folder")), out.chopped(1));
    EXPECT_EQ(kept.readString(QStringLiteral("Main"), QStringLiteral("Top")), QStringLiteral("10"));
    setSaveFolderFile({});
    setSaveFolderFile(ini);
    EXPECT_EQ(saveDialogFolder(), out.chopped(1));
    // A folder that has gone: home again.
    ASSERT_TRUE(QDir(out).removeRecursively());
    QString openedin;
    save(home + QStringLiteral("d.csv"), openedin);
    EXPECT_EQ(openedin, home.chopped(1));
}

TEST_F(SaveFolder, WithoutAnIniFolderTheRunKeepsIt) {
    const QString out = tmp.mkdir(QStringLiteral("exports"));
    QString openedin;
    save(out + QStringLiteral("a.csv"), openedin);
    EXPECT_EQ(openedin, home.chopped(1));  // not the folder the program was started from
    save(out + QStringLiteral("b.csv"), openedin);
    EXPECT_EQ(openedin, out.chopped(1));
    // A kept folder that is not a folder, or not absolute, is not taken.
    for (const QByteArray& bad : {QByteArray("[SaveDialog]\r\nFolder=relative/path\r\n"),
                                  QByteArray("[SaveDialog]\r\nFolder=") + QFile::encodeName(ini) + "\r\n"}) {
        tmp.write(QStringLiteral("ini/Program.ini"), bad);
        setSaveFolderFile(ini);
        EXPECT_EQ(saveDialogFolder(), home.chopped(1)) << bad.toStdString();
    }
}

}  // namespace
}  // namespace kavlo::ui
