/*
 * Drives the settings dialog on real files in temp folders and checks what it shows, what a save
 * stores and which change flags it leaves. A test lays down an installation with install(), which
 * writes through a TSettings of its own, then open() builds a second TSettings and the dialog that
 * reads those files. Edits go into the controls directly or as simulated clicks and keys, and
 * Button2Click() saves. The result is read from the settings object, from one more TSettings or
 * from the raw files. Message boxes end in the fixture's hook, which records their text and
 * answers OK. A modal dialog blocks its caller, so whenmodal() has to be armed before the click
 * that opens one.
 */
#include "shared/QZ30SettingsForm.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <vector>

#include "package/QZ3xBasic.h"
#include "platform/IniFile.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30LanguageForm.h"
#include "testing/EnvGuard.h"
#include "testing/Helpers.h"
#include "testing/TempDir.h"
#include "testing/TextFits.h"

namespace kavlo {
namespace {

using kavlo::testing::EnvGuard;
using kavlo::testing::TempDir;

// The address text of an unused controller slot. The save test without a data folder types the
// same word to mean that there is none.
const QString kNone = QStringLiteral("none");

// Looks the text up in the language loaded at the moment of the call, so the same number gives
// another string after a language change. Expected captions have to be fetched after the change,
// not before.
QString text(int n) {
    return TLanguage::gettext(static_cast<std::uint16_t>(n));
}

// Runs `step` inside the next modal loop, once its dialog is the active modal widget.
void whenmodal(std::function<void(QWidget*)> step) {
    // On the heap without a parent, because this function returns before the modal loop runs. Both
    // ends of the timer's handler delete it.
    auto* timer = new QTimer;
    timer->setInterval(10);
    // Shared, since the handler is a const lambda and cannot change a counter it holds by value.
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, step, tries] {
        QWidget* modal = QApplication::activeModalWidget();
        // The settings dialog can itself be the active modal widget. It is passed over, so that
        // `step` gets the dialog opened on top of it.
        if (modal != nullptr && modal->objectName() != QStringLiteral("Settings")) {
            // Stopped before `step` runs: if `step` spins an event loop of its own, another tick
            // would run it a second time.
            timer->stop();
            // Not a plain delete: the timer is still emitting the signal that this handler serves.
            timer->deleteLater();
            step(modal);
        } else if (++*tries > 500) {
            // Reached at the 501st tick without a dialog, after about 5 seconds at 10 ms each. The
            // failure is reported once and the polling ends.
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "no modal dialog came up";
        }
    });
    // Ticks need a running event loop, so nothing happens until the caller opens its dialog. The
    // calling code must follow without waiting in between.
    timer->start();
}

// Each test is a fresh installation and a fresh process: PUBLIC (so the ini folder), the window
// registry and a data folder in a temp folder, a new TSettings object and a new dialog on it.
class SettingsForm : public ::testing::Test {
protected:
    // The texts are loaded once for all tests. TearDown() therefore has to put the language back
    // when a test changes it.
    static void SetUpTestSuite() {
        TLanguage::setdir(kavlo::testing::programDir());
        TLanguage::loadtexts(0);
    }

    // Also called by reinstall() in the middle of a test, so it must work on folders that exist
    // already. The environment comes first, because a TSettings made later finds its folders
    // through it.
    void SetUp() override {
        EnvGuard::set("PUBLIC", tmp.mkdir(QStringLiteral("public")));
        EnvGuard::set("XDG_RUNTIME_DIR", tmp.mkdir(QStringLiteral("run")));
        ::unsetenv("ALLUSERSPROFILE");
        tmp.mkdir(QStringLiteral("public/Kavlo/Kavlo3x"));
        data = tmp.mkdir(QStringLiteral("data"));
        TLanguage::setcurrentcode(0);
        // Messages of the previous table case must not count for the next one.
        boxes.clear();
        // The hook that was set before is kept for TearDown(). Answering OK lets the code under
        // test go on as if a person had confirmed the box.
        m_previoushook = ui::setMessageBoxHook([this](const ui::MessageBoxRequest& r) {
            boxes.push_back(r.text);
            return int(ui::IDOK);
        });
    }
    void TearDown() override {
        // The dialog works on the settings object by reference, so it has to go first.
        form.reset();
        settings.reset();
        // The fixture's hook captures `this` and must not outlive the test.
        ui::setMessageBoxHook(m_previoushook);
        // Loads the texts again only if a test left another language or none at all; the other
        // tests skip the reload.
        if (TLanguage::getlanguage() != 0 || !TLanguage::isloaded()) TLanguage::setlanguage(0);
    }

    // Has to name the same folder that SetUp() creates below PUBLIC.
    QString iniPath() const { return tmp.path() + QStringLiteral("public/Kavlo/Kavlo3x/QZ3X.ini"); }
    // The header lies in the data folder, not beside QZ3X.ini, so a test that changes the data
    // folder finds the new header elsewhere.
    QString headerPath() const { return data + QStringLiteral("QZ3XSystemSetup.qzw"); }
    // A file that is missing or cannot be opened gives an empty array. Two snapshots of a missing
    // file are therefore equal, which an "unchanged" check alone would not notice.
    QByteArray bytes(const QString& path) const {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A settings record in server role (controllers 3 and 12) or viewer role, written by the real
    // writer of another process.
    properties sample(bool server) {
        TSettings writer;
        writer.initdirs();
        // Starts from what a fresh TSettings holds, so the folders and the fields not set below
        // keep their usual values.
        properties p = writer.current();
        // Controllers are numbered 1 to 254 and index the array directly; element 0 is no
        // controller. All start unused, and the server role then fills 3 and 12.
        for (int n = 1; n <= 254; ++n) {
            p.cc[std::size_t(n)].adresse = kNone;
            p.cc[std::size_t(n)].port = 6161;
        }
        if (server) {
            p.cc[3].adresse = QStringLiteral("10.0.0.3");
            p.cc[3].port = 7003;
            p.cc[3].debug = true;
            p.cc[12].adresse = QStringLiteral("10.0.0.12");
            p.cc[12].port = 7012;
            p.cc[12].protokoll = 2;
        }
        // The fields below are filled for a viewer as well. install() puts them into the files, so
        // the viewer tests can tell that the dialog leaves the server-only ones out.
        p.server = server;
        p.qznr = 9;
        // Looks like markup, to show that the headline comes through the files and the edit as
        // plain characters.
        p.headline = QStringLiteral("Halle <b>3</b>");
        p.dirs.datadir = data;
        // Plain here, but a hash once it was written and read back. Tests compare it with
        // checkpassword(), not with ==.
        p.password[0] = QStringLiteral("Anlage1");
        p.smtpserver = QStringLiteral("smtp.example.test");
        p.smtpport = 587;
        p.smtpuser = QStringLiteral("mailer");
        p.smtppwd = QStringLiteral("Geheim-42");
        p.smtpsendemail = QStringLiteral("from@example.test");
        p.smtpsendname = QStringLiteral("Anlage");
        p.errormailadr = QStringLiteral("to@example.test");
        p.errormailtxt = QStringLiteral("Fehler");
        p.pagernr = QStringLiteral("0171 555");
        p.pagermsg = QStringLiteral("Stoerung");
        p.errormail = 1;
        p.errorpager = 1;
        p.setclock = true;
        p.setTAN = true;
        p.autostart = {true, false, true};
        p.transparent = false;
        p.swcancel = true;
        p.trtimeerror = 20;
        // Modules 0 and 1 are set and 255 is not, which decides what the dialog shows: the mixer
        // page is visible, the controls of module 255 are hidden.
        p.modul[0] = true;
        p.modul[1] = true;
        p.outdatenbank = QStringLiteral("out.db");
        p.indatenbank = QStringLiteral("in.db");
        // Two mixers make a grid of three rows, the heading included. Mixer n stands in row n but
        // in array element n - 1.
        p.mischeranz = 2;
        p.mischer[0] = QStringLiteral("Mischer A");
        p.mischer[1] = QStringLiteral("Mischer B");
        p.mischerdev[0] = 11;
        p.mischerdev[1] = 22;
        p.exists = true;
        return p;
    }
    // Writes `p` into the files as a server PC (the header as well) and, for a viewer record, then
    // rewrites QZ3X.ini without controllers.
    void install(const properties& p) {
        TSettings writer;
        writer.initdirs();
        properties server = p;
        // A viewer record has no controller, so controller 1 gets an address for the first write.
        // That way the header and the server-only keys exist before the second write takes the
        // controller out again.
        if (!p.server) server.cc[1].adresse = QStringLiteral("10.0.0.1");
        writer.current() = server;
        ASSERT_TRUE(writer.writesettings());
        if (!p.server) {
            writer.current().cc[1].adresse = kNone;
            ASSERT_TRUE(writer.writesettings());
        }
    }

    // The dialog of a fresh process, shown (its first activation fills it).
    void open() {
        // Replaces the settings object, so a dialog from an earlier open() must be gone by now.
        // Tests that open twice call form.reset() first.
        settings = std::make_unique<TSettings>();
        settings->initdirs();
        form = std::make_unique<TSettingsForm>(*settings);
        form->show();
        ASSERT_TRUE(form->isVisible());
    }
    // A fresh installation of `p` in the same folders, for the next case of a table, and its dialog.
    void reinstall(const properties& p) {
        // The test framework runs these two once per test, so a table of cases repeats them by
        // hand. `tmp` and `env` live on, hence the same folders.
        TearDown();
        SetUp();
        // The temp folder survives between cases. Without the removal the files of the last case
        // would be read as an existing installation and mixed with the new one.
        QFile::remove(iniPath());
        QFile::remove(headerPath());
        install(p);
        open();
    }

    // Members are destroyed in reverse order: the dialog before its settings, and both before the
    // temp folder with their files.
    TempDir tmp;
    // Names the variables that SetUp() changes. One more set there belongs in this list too.
    EnvGuard env{"PUBLIC", "XDG_RUNTIME_DIR", "ALLUSERSPROFILE"};
    // Ends with a separator, since file names are appended to it directly.
    QString data;
    // Texts of the message boxes in the order they came, so front() is the first message and
    // back() the latest.
    std::vector<QString> boxes;
    std::unique_ptr<TSettings> settings;
    std::unique_ptr<TSettingsForm> form;

private:
    ui::MessageBoxHook m_previoushook;
};

TEST_F(SettingsForm, FillsTheControlsInServerRole) {
    install(sample(true));
    open();
    TSettingsForm& f = *form;
    EXPECT_EQ(f.objectName(), QStringLiteral("Settings"));
    EXPECT_EQ(f.windowTitle(), text(2) + settings->QZ3xBasic1.version());
    EXPECT_EQ(f.size(), QSize(1018, 672));
    EXPECT_TRUE(f.staysontop());
    EXPECT_EQ(f.Edit1->text(), QStringLiteral("Halle <b>3</b>"));
    EXPECT_EQ(f.Edit2->text(), text(0));
    EXPECT_EQ(f.LabeledEdit1->text(), settings->current().dirs.homedir);
    EXPECT_EQ(f.LabeledEdit4->text(), settings->current().dirs.inidir);
    EXPECT_EQ(f.LabeledEdit2->text(), data);
    EXPECT_EQ(f.LabeledEdit2->EditLabel->text(), text(19) + QStringLiteral(":"));
    EXPECT_EQ(f.LabeledEdit16->text(), QStringLiteral("9"));
    // Not set by sample(): this is what a fresh TSettings brings along.
    EXPECT_EQ(f.LabeledEdit17->text(), QStringLiteral("6162"));

    ui::Grid& g = *f.AdvStringGrid1;
    // One heading row and 254 controllers, so the row number is the controller number. cell()
    // takes the column first, then the row.
    EXPECT_EQ(g.rowCount(), 255);
    EXPECT_EQ(g.cell(0, 0), text(64));
    EXPECT_EQ(g.cell(1, 0), text(1000) + QStringLiteral(":"));
    EXPECT_EQ(g.cell(3, 0), QStringLiteral("Debug:"));
    EXPECT_EQ(g.colWidth(0), 100);
    EXPECT_EQ(g.colWidth(1), 300);
    EXPECT_EQ(g.colWidth(2), 80);
    EXPECT_EQ(g.cell(0, 254), QStringLiteral("254"));
    EXPECT_EQ(g.cell(1, 3), QStringLiteral("10.0.0.3"));
    EXPECT_EQ(g.cell(2, 3), QStringLiteral("7003"));
    EXPECT_TRUE(g.checkBoxState(3, 3));
    // An unused controller shows "none" and its port in server role. In viewer role the same cells
    // are empty.
    EXPECT_EQ(g.cell(1, 4), kNone);
    EXPECT_EQ(g.cell(2, 4), QStringLiteral("6161"));
    EXPECT_FALSE(g.checkBoxState(3, 12));

    EXPECT_TRUE(f.CheckBox4->isEnabled());
    EXPECT_TRUE(f.CheckBox4->isChecked());
    EXPECT_TRUE(f.CheckBox5->isChecked());
    EXPECT_TRUE(f.LabeledEdit10->isEnabled());
    EXPECT_TRUE(f.CheckBox7->isChecked());
    EXPECT_TRUE(f.CheckBox8->isChecked());
    EXPECT_EQ(f.LabeledEdit5->text(), QStringLiteral("smtp.example.test"));
    EXPECT_EQ(f.LabeledEdit6->text(), QStringLiteral("587"));
    EXPECT_EQ(f.LabeledEdit11->text(), QStringLiteral("to@example.test"));
    EXPECT_EQ(f.LabeledEdit8->text(), QStringLiteral("Stoerung"));
    EXPECT_EQ(f.LabeledEdit15->text(), QStringLiteral("20"));
    EXPECT_TRUE(f.CheckBox1->isChecked());
    EXPECT_FALSE(f.CheckBox2->isChecked());
    EXPECT_FALSE(f.CheckBox6->isChecked());
    EXPECT_TRUE(f.CheckBox9->isChecked());
    EXPECT_TRUE(f.CheckBox12->isChecked());
    EXPECT_TRUE(f.mixerpagevisible());
    // Heading plus the two mixers of sample(). Row 2 shows mischer[1], and row 1 shows
    // mischerdev[0].
    EXPECT_EQ(f.AdvStringGrid2->rowCount(), 3);
    EXPECT_EQ(f.AdvStringGrid2->cell(0, 2), QStringLiteral("2"));
    EXPECT_EQ(f.AdvStringGrid2->cell(1, 2), QStringLiteral("Mischer B"));
    EXPECT_EQ(f.AdvStringGrid2->cell(2, 1), QStringLiteral("11"));
    EXPECT_EQ(f.AdvStringGrid2->cell(1, 0), text(1033));
    // Module 255 is not set: its controls are hidden.
    EXPECT_TRUE(f.CheckBox11->isHidden());
    EXPECT_TRUE(f.Edit3->isHidden());
    // Filling the controls must not alter the record, or a save without any edit would report
    // changes.
    EXPECT_EQ(settings->saved(), settings->current());
}

TEST_F(SettingsForm, PasswordsAreNotShown) {
    install(sample(true));
    open();
    // The stored installation password (a hash now) is never put into the field.
    EXPECT_TRUE(TSettings::ispasswordhash(settings->current().password[0]));
    EXPECT_TRUE(form->LabeledEdit3->text().isEmpty());
    EXPECT_EQ(form->LabeledEdit3->echoMode(), QLineEdit::Password);
    // The SMTP password stays recoverable but is shown masked only.
    EXPECT_EQ(form->LabeledEdit10->text(), QStringLiteral("Geheim-42"));
    EXPECT_EQ(form->LabeledEdit10->echoMode(), QLineEdit::Password);
    // displayText() is what the field paints. text() still gives the real password, which the save
    // needs, so only the painted form can show that it is masked.
    EXPECT_NE(form->LabeledEdit10->displayText(), QStringLiteral("Geheim-42"));
}

TEST_F(SettingsForm, FillsTheControlsInViewerRole) {
    install(sample(false));
    open();
    TSettingsForm& f = *form;
    EXPECT_FALSE(settings->current().server);
    // The first and the last controller, and number 3, which would be filled in server role.
    for (int n : {1, 3, 254}) {
        EXPECT_EQ(f.AdvStringGrid1->cell(0, n), QString::number(n));
        EXPECT_TRUE(f.AdvStringGrid1->cell(1, n).isEmpty()) << n;
        EXPECT_TRUE(f.AdvStringGrid1->cell(2, n).isEmpty()) << n;
        // The check box is there although the row is blank, so a viewer can be given a controller
        // by filling in its row.
        EXPECT_TRUE(f.AdvStringGrid1->hasCheckBox(3, n));
    }
    // These edit what only a server uses. The three in the next loop stay open to a viewer.
    for (QWidget* w : std::initializer_list<QWidget*>{
             f.CheckBox4, f.CheckBox5, f.LabeledEdit3, f.LabeledEdit15, f.CheckBox7, f.CheckBox8,
             f.LabeledEdit5, f.LabeledEdit6, f.LabeledEdit7, f.LabeledEdit8, f.LabeledEdit9, f.LabeledEdit10,
             f.LabeledEdit11, f.LabeledEdit12})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    for (QWidget* w : std::initializer_list<QWidget*>{f.LabeledEdit13, f.LabeledEdit14, f.LabeledEdit16})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    // The caption is a widget of its own and has to be disabled along with its edit.
    EXPECT_FALSE(f.LabeledEdit5->EditLabel->isEnabled());
    EXPECT_FALSE(f.CheckBox4->isChecked());
    // A viewer never read the server-only keys: nothing of them is shown.
    EXPECT_TRUE(f.LabeledEdit10->text().isEmpty());
    EXPECT_TRUE(f.LabeledEdit5->text().isEmpty());
    // The station number is shown in both roles, so a save does not reset it.
    EXPECT_EQ(f.LabeledEdit16->text(), QStringLiteral("9"));
    // The field is disabled for a viewer but still shows the stored 20, unlike the mail fields
    // above.
    EXPECT_EQ(f.LabeledEdit15->text(), QStringLiteral("20"));
}

// One save: the role to install, the edit made in the open dialog, and the exact flags expected
// afterwards.
struct FlagCase {
    const char* name;
    bool server;
    std::function<void(TSettingsForm&)> edit;
    // A sum of 1 for a changed setting that is compared, 2 for the data folder or the role, and 4
    // for the controllers. 0 means that no compared field changed, not that nothing was stored.
    std::uint16_t flags;
};

TEST_F(SettingsForm, SaveGivesTheChangeFlags) {
    // Made once, outside the cases: reinstall() keeps the temp folder, so it is there when its
    // case comes.
    const QString otherdata = tmp.mkdir(QStringLiteral("data2"));
    const std::vector<FlagCase> cases = {
        {"nothing changed", true, [](TSettingsForm&) {}, 0},
        {"nothing changed, viewer", false, [](TSettingsForm&) {}, 0},
        {"port of controller 12", true,
         [](TSettingsForm& f) { f.AdvStringGrid1->setCell(2, 12, QStringLiteral("7100")); }, 4},
        {"debug of controller 3", true,
         [](TSettingsForm& f) { f.AdvStringGrid1->setCheckBoxState(3, 3, false); }, 4},
        {"address of a further controller", true,
         [](TSettingsForm& f) { f.AdvStringGrid1->setCell(1, 200, QStringLiteral("cc200")); }, 4},
        // setclock and setTAN fall with the server role, hence 1 as well.
        {"all controllers emptied", true,
         [](TSettingsForm& f) {
             // 3 and 12 are the only controllers of sample(), so clearing both ends the server
             // role. That gives 2, plus the 1 explained above. The controller changes do not add
             // 4, because they count only while the new record is a server.
             f.AdvStringGrid1->setCell(1, 3, QString());
             f.AdvStringGrid1->setCell(1, 12, QString());
         },
         3},
        // The SMTP port of the disabled edit (25) equals the default this viewer holds: no notice.
        {"viewer gets a controller", false,
         [](TSettingsForm& f) { f.AdvStringGrid1->setCell(1, 3, QStringLiteral("10.1.1.3")); }, 6},
        {"data folder", true, [&](TSettingsForm& f) { f.LabeledEdit2->setText(otherdata); }, 2},
        {"headline", true, [](TSettingsForm& f) { f.Edit1->setText(QStringLiteral("Halle 4")); }, 1},
        {"headline, viewer", false, [](TSettingsForm& f) { f.Edit1->setText(QStringLiteral("Halle 4")); }, 1},
        {"smtp password", true, [](TSettingsForm& f) { f.LabeledEdit10->setText(QStringLiteral("neu")); }, 1},
        {"smtp port not a number", true,
         [](TSettingsForm& f) { f.LabeledEdit6->setText(QStringLiteral("x")); }, 1},
        {"setclock", true, [](TSettingsForm& f) { f.CheckBox4->setChecked(false); }, 1},
        {"autostart 2", true, [](TSettingsForm& f) { f.CheckBox2->setChecked(true); }, 1},
        {"time limit", true, [](TSettingsForm& f) { f.LabeledEdit15->setText(QStringLiteral("30")); }, 1},
        {"new first password", true,
         [](TSettingsForm& f) { f.LabeledEdit3->setText(QStringLiteral("Anlage2")); }, 1},
        {"first password typed again", true,
         [](TSettingsForm& f) { f.LabeledEdit3->setText(QStringLiteral("Anlage1")); }, 0},
        {"error mail address", true,
         [](TSettingsForm& f) { f.LabeledEdit11->setText(QStringLiteral("x@y.test")); }, 0},
        {"error mail text", true,
         [](TSettingsForm& f) { f.LabeledEdit12->setText(QStringLiteral("anders")); }, 0},
        {"module flag", true, [](TSettingsForm& f) { f.CheckBox13->setChecked(false); }, 0},
        {"station number", true, [](TSettingsForm& f) { f.LabeledEdit16->setText(QStringLiteral("4")); }, 0},
        {"mixer name", true, [](TSettingsForm& f) { f.AdvStringGrid2->setCell(1, 1, QStringLiteral("M")); },
         0},
        {"settings of a viewer's disabled fields", false,
         [](TSettingsForm& f) { f.LabeledEdit13->setText(QStringLiteral("me@example.test")); }, 0},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case compares with a fresh installation, not with what the case before it saved.
        reinstall(sample(c.server));
        c.edit(*form);
        form->Button2Click();
        EXPECT_FALSE(form->isVisible());
        EXPECT_EQ(form->result(), QDialog::Accepted);
        // A refused or failed save would have put up a box and left the dialog open.
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(settings->current().changeflags, c.flags);
        // What the launcher bar reads next.
        properties p;
        EXPECT_EQ(settings->getproperties(p).changeflags, c.flags);
        EXPECT_TRUE(p.exists);
    }
}

// Calls the comparison on bare records, without dialog or files, so it reaches fields that have no
// control. The new record is the first argument, the old one the second.
TEST_F(SettingsForm, ComparesTheNamedFieldsOnly) {
    properties old;
    // Needed for the controller cases: without the server role their changes would give 0.
    old.server = true;
    struct Case {
        const char* name;
        std::function<void(properties&)> change;
        std::uint16_t flags;
    };
    const std::vector<Case> cases = {
        {"protocol", [](properties& p) { p.cc[7].protokoll = 1; }, 4},
        {"address of controller 254", [](properties& p) { p.cc[254].adresse = QStringLiteral("x"); }, 4},
        {"controller 0 is no controller", [](properties& p) { p.cc[0].adresse = QStringLiteral("x"); }, 0},
        {"active flag is not compared", [](properties& p) { p.cc[5].active = true; }, 0},
        {"role", [](properties& p) { p.server = false; }, 2},
        {"language", [](properties& p) { p.language = 1; }, 1},
        {"pager number", [](properties& p) { p.pagernr = QStringLiteral("1"); }, 1},
        {"dovancount", [](properties& p) { p.dovancount = true; }, 1},
        {"second password", [](properties& p) { p.password[1] = QStringLiteral("x"); }, 0},
        {"third password", [](properties& p) { p.password[2] = QStringLiteral("x"); }, 0},
        {"day offset", [](properties& p) { p.messeoffset = 3; }, 0},
        {"release", [](properties& p) { p.release = QStringLiteral("x"); }, 0},
        {"mixers", [](properties& p) { p.mischeranz = 3; }, 0},
        {"several kinds",
         [](properties& p) {
             // Port, data folder and headline add up to 4 + 2 + 1 = 7.
             p.cc[1].port = 1;
             p.dirs.datadir = QStringLiteral("/x/");
             p.headline = QStringLiteral("h");
         },
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of the old record, so the change of the case is the only difference.
        properties neu = old;
        c.change(neu);
        EXPECT_EQ(TSettingsForm::comparesettings(neu, old), c.flags);
    }
    // Controller changes of a record that is no longer a server are not counted.
    properties neu = old;
    // The lost role gives 2. The changed port would add 4 for a server, but here the result stays
    // 2 and not 6.
    neu.server = false;
    neu.cc[3].port = 1;
    EXPECT_EQ(TSettingsForm::comparesettings(neu, old), 2);
}

TEST_F(SettingsForm, ViewerThatBecomesServerKeepsTheServerKeys) {
    install(sample(false));
    const QByteArray header = bytes(headerPath());
    open();
    // The address alone makes the record a server; nothing else in the dialog is touched.
    form->AdvStringGrid1->setCell(1, 3, QStringLiteral("10.1.1.3"));
    form->Button2Click();
    // 2 for the role and 4 for the controller must both be there. The mask leaves the notice bit 1
    // out of this check.
    EXPECT_EQ(settings->current().changeflags & 6, 6);
    const properties& s = settings->current();
    EXPECT_TRUE(s.server);
    // Set by the save, as the test entered only an address.
    EXPECT_TRUE(s.cc[3].active);
    // The keys this viewer never read are still there, and so is the first password.
    EXPECT_EQ(s.smtpserver, QStringLiteral("smtp.example.test"));
    EXPECT_EQ(s.smtppwd, QStringLiteral("Geheim-42"));
    EXPECT_TRUE(TSettings::checkpassword(s.password[0], QStringLiteral("Anlage1")));
    // Read from the file, to show that the save wrote the key back and did not just keep it in
    // memory.
    IniFile ini(iniPath());
    EXPECT_EQ(ini.readString(QStringLiteral("Communication"), QStringLiteral("errormailadr")),
              QStringLiteral("to@example.test"));
    // Checks the starting point: install() did leave a header with the server keys for this
    // viewer, so there was something to keep.
    EXPECT_FALSE(header.isEmpty());
}

TEST_F(SettingsForm, NewFirstPasswordReplacesTheStoredOne) {
    install(sample(true));
    open();
    form->LabeledEdit3->setText(QStringLiteral("Neu-7"));
    form->Button2Click();
    // The typed password does not stay in the field after the save.
    EXPECT_TRUE(form->LabeledEdit3->text().isEmpty());
    const QString stored = settings->current().password[0];
    EXPECT_TRUE(TSettings::ispasswordhash(stored));
    EXPECT_TRUE(TSettings::checkpassword(stored, QStringLiteral("Neu-7")));
    EXPECT_FALSE(TSettings::checkpassword(stored, QStringLiteral("Anlage1")));
    // Neither the new entry nor the SMTP password is in a file in plain.
    EXPECT_FALSE(bytes(headerPath()).contains("Neu-7"));
    EXPECT_FALSE(bytes(iniPath()).contains("Geheim-42"));

    // An empty field keeps the stored password.
    form->show();
    EXPECT_TRUE(form->LabeledEdit3->text().isEmpty());
    form->Button2Click();
    // The very same stored text, not merely one that still matches the password.
    EXPECT_EQ(settings->current().password[0], stored);
    // The first save changed the password, this one nothing: the flags belong to the latest save
    // and do not add up.
    EXPECT_EQ(settings->current().changeflags, 0);
}

// Clicks and keys reach the dialog through its window, as a person's do.
void clickon(QWidget* window, QWidget* w, QPoint at = {}) {
    // A default QPoint is (0, 0) and stands for "the centre", so that corner itself cannot be
    // asked for.
    if (at.isNull()) at = w->rect().center();
    // Sent to the window and not to the widget, so a disabled control is not operated, as on the
    // screen. The window must be shown, otherwise it has no handle.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier, w->mapTo(window, at));
}

void typeinto(QWidget* window, QWidget* w, const QString& text) {
    // The click gives the field the focus; the keys go to whatever holds it. A disabled field
    // would get none of them.
    clickon(window, w);
    // toLatin1() limits the text to Latin-1; any other character would be sent as 0.
    for (const QChar c : text) QTest::keyClick(window->windowHandle(), c.toLatin1());
}

// The stored first password is never shown, so an empty field keeps it: the box beside the field
// removes it, which is a changed password (the notice flag), and the header keeps no password.
TEST_F(SettingsForm, StoredPasswordIsRemovedByItsBox) {
    // What the files must hold after the save: the password from before, none, or the newly typed
    // one.
    enum class Stored { Kept, Removed, Replaced };
    struct Case {
        const char* name;
        bool server;
        bool password;   // one is stored
        // Whether the box can be used when the dialog opens: only in server role and with a
        // password stored. In the other cases the click must have no effect.
        bool boxenabled;
        std::function<void(TSettingsForm&)> input;
        Stored stored;
        std::uint16_t flags;
    };
    // On the box itself, as a person aims.
    const auto tick = [](TSettingsForm& f) {
        // 8 pixels from the left edge and halfway down lies on the indicator. The centre can fall
        // beyond the caption, where a check box does not react.
        clickon(&f, f.RemovePassword, QPoint(8, f.RemovePassword->height() / 2));
    };
    const std::vector<Case> cases = {
        {"ticked", true, true, true, tick, Stored::Removed, 1},
        {"an entry, then ticked", true, true, true,
         [&](TSettingsForm& f) {
             typeinto(&f, f.LabeledEdit3, QStringLiteral("Neu-7"));
             tick(f);
             // The entry goes with the tick: the field cannot be typed into.
             EXPECT_TRUE(f.LabeledEdit3->text().isEmpty());
             EXPECT_FALSE(f.LabeledEdit3->isEnabled());
         },
         Stored::Removed, 1},
        {"ticked and unticked", true, true, true,
         [&](TSettingsForm& f) {
             // The second click takes the first one back and frees the field again. Nothing was
             // typed, so the stored password stays.
             tick(f);
             tick(f);
             EXPECT_TRUE(f.LabeledEdit3->isEnabled());
         },
         Stored::Kept, 0},
        {"unticked with an entry", true, true, true,
         [&](TSettingsForm& f) { typeinto(&f, f.LabeledEdit3, QStringLiteral("Neu-7")); }, Stored::Replaced, 1},
        {"nothing stored", true, false, false, tick, Stored::Kept, 0},
        {"viewer", false, true, false, tick, Stored::Kept, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        properties p = sample(c.server);
        // Cleared before the install, so the files never had a password in this case.
        if (!c.password) p.password[0].clear();
        reinstall(p);
        TSettingsForm& f = *form;
        const QString before = settings->current().password[0];
        // Opens the header anew at each call and gives the stored text as it stands, without
        // TSettings in between.
        auto inheader = [&] {
            return IniFile(headerPath()).readString(QStringLiteral("Program"), QStringLiteral("password0"));
        };
        const QString rawbefore = inheader();
        QTabBar* tabs = f.PageControl1->tabBar();
        // The field and its box are on this page, and clicks reach them only while it is the
        // current one.
        clickon(&f, tabs, tabs->tabRect(f.PageControl1->indexOf(f.TabSheet4)).center());
        ASSERT_TRUE(f.RemovePassword->isVisible());
        EXPECT_EQ(f.RemovePassword->text(), text(69));
        EXPECT_EQ(f.RemovePassword->isEnabled(), c.boxenabled);
        c.input(f);
        clickon(&f, f.Button2);
        ASSERT_FALSE(f.isVisible());
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(settings->current().changeflags, c.flags);

        // What the files hold for the next program that reads them.
        TSettings reader;
        reader.initdirs();
        reader.readsettings();
        const QString stored = reader.current().password[0];
        switch (c.stored) {
            case Stored::Kept:
                EXPECT_EQ(stored, before);
                // With nothing stored, `before` is empty and there is no password to test; the
                // comparison above is enough.
                if (c.password) {
                    EXPECT_TRUE(TSettings::checkpassword(stored, QStringLiteral("Anlage1")));
                }
                break;
            case Stored::Removed:
                EXPECT_TRUE(stored.isEmpty());
                // The empty password above is what TSettings makes of the file. This shows that
                // the entry in the header really changed.
                EXPECT_NE(inheader(), rawbefore);
                EXPECT_FALSE(TSettings::checkpasswords(reader.current(), QStringLiteral("Anlage1")));
                break;
            case Stored::Replaced:
                EXPECT_TRUE(TSettings::checkpassword(stored, QStringLiteral("Neu-7")));
                break;
        }
        // Shown again: the box is clear, and usable only while a password is stored.
        f.show();
        EXPECT_FALSE(f.RemovePassword->isChecked());
        // After a removal the box is disabled, while the field stays open in server role for a new
        // password. A viewer can use neither.
        EXPECT_EQ(f.RemovePassword->isEnabled(), c.server && !stored.isEmpty());
        EXPECT_EQ(f.LabeledEdit3->isEnabled(), c.server);
    }
}

// The settings file holds 32 units of the SMTP password: the field takes no more, so what is typed
// is what the mails log in with, never a password cut without a word.
TEST_F(SettingsForm, SmtpPasswordFieldTakesWhatIsStored) {
    // Just below the limit, on it, just above and well above. 31 and 32 are taken whole; 33 and 40
    // end up as the first 32.
    for (const int length : {31, 32, 33, 40}) {
        SCOPED_TRACE(length);
        reinstall(sample(true));
        TSettingsForm& f = *form;
        QTabBar* tabs = f.PageControl1->tabBar();
        clickon(&f, tabs, tabs->tabRect(f.PageControl1->indexOf(f.TabSheet2)).center());
        ASSERT_TRUE(f.LabeledEdit10->isVisible());
        clickon(&f, f.LabeledEdit10);
        // The field opens with the password of sample(), which has to go before the new one is
        // typed.
        QTest::keyClick(f.windowHandle(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(f.windowHandle(), Qt::Key_Backspace);
        ASSERT_TRUE(f.LabeledEdit10->text().isEmpty());
        QString typed;
        // Runs through a to z and starts again, so index 26 is an "a" once more. Neighbours
        // differ, and a dropped or swapped character would show.
        for (int i = 0; i < length; ++i) typed += QChar(u'a' + i % 26);
        typeinto(&f, f.LabeledEdit10, typed);
        // left() gives a shorter text back whole, so the same line serves the lengths below the
        // limit.
        const QString taken = typed.left(TSettings::kSmtpPasswordUnits);
        EXPECT_EQ(f.LabeledEdit10->text(), taken);
        clickon(&f, f.Button2);
        ASSERT_FALSE(f.isVisible());
        TSettings reader;
        reader.initdirs();
        reader.readsettings();
        EXPECT_EQ(reader.current().smtppwd, taken);
    }
}

TEST_F(SettingsForm, SaveWithoutDataFolderChangesNothing) {
    install(sample(true));
    open();
    const QByteArray ini = bytes(iniPath());
    const QByteArray header = bytes(headerPath());
    // With this word as data folder the save is refused before any file is written, even though
    // the headline was changed too.
    form->LabeledEdit2->setText(kNone);
    form->Edit1->setText(QStringLiteral("changed"));
    form->Button2Click();
    // Must stop the test when it fails, as the next line reads the first element.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], text(55));
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(settings->dialogclosed());
    // The refused edit must not reach the record in memory either, where a later save could pick
    // it up.
    EXPECT_NE(settings->current().headline, QStringLiteral("changed"));
    EXPECT_EQ(bytes(iniPath()), ini);
    EXPECT_EQ(bytes(headerPath()), header);
}

TEST_F(SettingsForm, CancelLeavesTheFilesAlone) {
    install(sample(true));
    open();
    const QByteArray ini = bytes(iniPath());
    const QByteArray header = bytes(headerPath());
    form->Edit1->setText(QStringLiteral("cancelled"));
    form->AdvStringGrid1->setCell(2, 12, QStringLiteral("7999"));
    QTest::mouseClick(form->Button3, Qt::LeftButton);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Rejected);
    // Set by Cancel. Closing the window or failing to save leaves it false, as the next two tests
    // check.
    EXPECT_TRUE(settings->dialogclosed());
    EXPECT_EQ(bytes(iniPath()), ini);
    EXPECT_EQ(bytes(headerPath()), header);
    EXPECT_EQ(settings->current().changeflags, 0);

    // Shown again, the dialog still holds the cancelled edits; saving stores them.
    form->show();
    // Only the first activation fills the controls, so showing the dialog again does not bring the
    // stored values back.
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("cancelled"));
    EXPECT_EQ(form->AdvStringGrid1->cell(2, 12), QStringLiteral("7999"));
    form->Button2Click();
    // 4 for the port of controller 12 and 1 for the headline.
    EXPECT_EQ(settings->current().changeflags, 5);
    EXPECT_EQ(settings->current().cc[12].port, 7999);
    EXPECT_EQ(settings->current().headline, QStringLiteral("cancelled"));
}

TEST_F(SettingsForm, CloseButtonIsNeitherSaveNorCancel) {
    install(sample(true));
    open();
    const QByteArray ini = bytes(iniPath());
    form->Edit1->setText(QStringLiteral("closed"));
    EXPECT_TRUE(form->close());
    EXPECT_FALSE(form->isVisible());
    // Hidden like after Cancel, but not reported as closed by the person's choice.
    EXPECT_FALSE(settings->dialogclosed());
    EXPECT_EQ(bytes(iniPath()), ini);
}

TEST_F(SettingsForm, FailedWriteKeepsTheDialogOpen) {
    install(sample(true));
    open();
    // The settings file is no longer a readable file: its writer cannot start.
    ASSERT_TRUE(QFile::remove(iniPath()));
    // A folder cannot be opened for writing whatever rights the user has, so the write fails for
    // an administrator as well.
    ASSERT_TRUE(QDir().mkdir(iniPath()));
    form->Edit1->setText(QStringLiteral("not saved"));
    form->Button2Click();
    ASSERT_FALSE(boxes.empty());
    // The latest message counts, as others may have come before it.
    EXPECT_EQ(boxes.back(), TSettings::kWriteFailed);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(settings->dialogclosed());
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("not saved"));
}

TEST_F(SettingsForm, DataFolderWithoutSeparatorIsStoredWithIt) {
    install(sample(true));
    open();
    // mkdir() gives the path with its separator; chopped(1) takes that one character off.
    const QString typed = tmp.mkdir(QStringLiteral("data3")).chopped(1);
    form->LabeledEdit2->setText(typed);
    form->Button2Click();
    EXPECT_EQ(settings->current().dirs.datadir, typed + QStringLiteral("/"));
    // Without the separator put back, the header would land beside the folder, under a name that
    // starts with "data3".
    EXPECT_TRUE(QFile::exists(typed + QStringLiteral("/QZ3XSystemSetup.qzw")));
    EXPECT_EQ(settings->current().changeflags, 2);
}

TEST_F(SettingsForm, MixerCountSizesTheGrid) {
    install(sample(true));
    open();
    struct Case {
        const char* typed;
        // Mixer count plus one heading row.
        int rows;
    };
    // The count is held between 0 and 32: "40" gives 33 rows, and "-5", an empty text and letters
    // give only the heading. "$10" is hexadecimal, so 16 mixers and 17 rows.
    for (const Case& c : {Case{"0", 1}, Case{"2", 3}, Case{"32", 33}, Case{"40", 33}, Case{"abc", 1},
                          Case{"", 1}, Case{"-5", 1}, Case{"$10", 17}}) {
        SCOPED_TRACE(c.typed);
        form->LabeledEdit20->setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(form->AdvStringGrid2->rowCount(), c.rows);
        if (c.rows > 1) {
            EXPECT_EQ(form->AdvStringGrid2->cell(0, c.rows - 1), QString::number(c.rows - 1));
        }
    }
    form->LabeledEdit20->clear();
    // Typed key by key, so the grid passes through 5 rows after the "4" before it reaches 33.
    QTest::keyClicks(form->LabeledEdit20, QStringLiteral("40"));
    EXPECT_EQ(form->AdvStringGrid2->rowCount(), 33);
    // The last row the grid can have. Mixer 32 is array element 31.
    form->AdvStringGrid2->setCell(1, 32, QStringLiteral("last"));
    form->AdvStringGrid2->setCell(2, 32, QStringLiteral("300"));  // kept in 8 bits
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    // The field still shows what was typed, but the count stored is the limited one.
    EXPECT_EQ(settings->current().mischeranz, 32);
    EXPECT_EQ(settings->current().mischer[31], QStringLiteral("last"));
    // 300 - 256 = 44 is what remains of the entry.
    EXPECT_EQ(settings->current().mischerdev[31], 300 % 256);
    // The default of -1 makes a missing key fail the check.
    EXPECT_EQ(IniFile(iniPath()).readInteger(QStringLiteral("modul0"), QStringLiteral("mischeranz"), -1), 32);
}

TEST_F(SettingsForm, HiddenControlsAreStillTaken) {
    properties p = sample(true);
    // Without module 0 the dialog opens with the mixer page hidden.
    p.modul[0] = false;
    install(p);
    open();
    EXPECT_FALSE(form->mixerpagevisible());
    EXPECT_TRUE(form->CheckBox11->isHidden());
    // The page follows the box at once, without a save.
    form->CheckBox12->click();
    EXPECT_TRUE(form->mixerpagevisible());
    form->CheckBox12->click();
    EXPECT_FALSE(form->mixerpagevisible());
    form->LabeledEdit18->setText(QStringLiteral("hidden.db"));
    form->CheckBox11->setChecked(true);
    form->Edit3->setText(QStringLiteral("3"));
    form->Button2Click();
    EXPECT_EQ(settings->current().outdatenbank, QStringLiteral("hidden.db"));
    EXPECT_TRUE(settings->current().modul[255]);
    EXPECT_EQ(settings->current().messeoffset, 3);

    // With module 255 set, the next process shows its controls.
    form.reset();
    open();
    EXPECT_FALSE(form->CheckBox11->isHidden());
    EXPECT_EQ(form->Edit3->text(), QStringLiteral("3"));
    // A language change hides them again.
    form->settexts();
    EXPECT_TRUE(form->CheckBox11->isHidden());
}

TEST_F(SettingsForm, IntegerEditTexts) {
    struct Case {
        const char* typed;
        int want;
    };
    // Leading blanks are skipped, trailing ones are not accepted. "$" and "0x" start a hexadecimal
    // number: "$1F" is 16 + 15 = 31. A sign must touch its digits, and a number too large for an
    // int gives the default, here -1.
    for (const Case& c :
         {Case{"12", 12}, Case{"  7", 7}, Case{"-3", -3}, Case{"$1F", 31}, Case{"0x10", 16}, Case{"", -1},
          Case{"abc", -1}, Case{"7 ", -1}, Case{"1.5", -1}, Case{"99999999999", -1}, Case{"- 3", -1}}) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(TSettingsForm::intof(QString::fromLatin1(c.typed), -1), c.want);
    }
    // Cuts after the last separator and keeps it, so a file name can be appended directly. In the
    // root that leaves "/" and not an empty text.
    EXPECT_EQ(TSettingsForm::folderof(QStringLiteral("/a/b/Settings.dat")), QStringLiteral("/a/b/"));
    EXPECT_EQ(TSettingsForm::folderof(QStringLiteral("/Settings.dat")), QStringLiteral("/"));
}

TEST_F(SettingsForm, LanguageButtonWaitsForTheTexts) {
    install(sample(true));
    open();
    // Closed without choosing: the timer keeps waiting and the texts stay.
    whenmodal([](QWidget* dialog) { dialog->close(); });
    // Returns only when the language dialog is closed, so the step armed above runs inside this
    // call.
    form->Button1Click();
    EXPECT_TRUE(form->Timer1.isActive());
    EXPECT_EQ(form->Timer1.interval(), 1000);
    // The tick is called by hand, which saves waiting out the interval.
    form->Timer1Timer();
    EXPECT_TRUE(form->Timer1.isActive());
    EXPECT_EQ(form->Button2->text(), text(9));
    EXPECT_EQ(settings->current().language, 0);

    // German chosen and loaded: the next tick applies it.
    const QString english = form->Button2->text();
    whenmodal([](QWidget* dialog) {
        // Holds only because this button opens the language dialog; whenmodal() hands over a plain
        // widget.
        auto* language = static_cast<TLanguageForm*>(dialog);
        // The position in the list need not equal the language code, so it is looked up.
        language->ComboBox1->setCurrentIndex(TLanguage::entryofcode(1));
        language->ComboBox1Change();
        language->Button1->click();
    });
    form->Button1Click();
    EXPECT_TRUE(form->Timer1.isActive());
    form->Timer1Timer();
    EXPECT_FALSE(form->Timer1.isActive());
    EXPECT_EQ(settings->current().language, 1);
    EXPECT_EQ(form->Button2->text(), text(9));
    // The line above would also pass if neither the button nor the texts had changed. This one
    // shows that both moved on from English.
    EXPECT_NE(form->Button2->text(), english);
    EXPECT_EQ(form->Edit2->text(), text(0));
    EXPECT_EQ(form->windowTitle(), text(2) + settings->QZ3xBasic1.version());

    form->Button2Click();
    EXPECT_EQ(settings->current().changeflags, 1);
    EXPECT_EQ(IniFile(iniPath()).readInteger(QStringLiteral("Program"), QStringLiteral("Language"), -1), 1);
}

TEST_F(SettingsForm, FolderPickerGivesTheFolder) {
    install(sample(true));
    open();
    const QString picked = tmp.mkdir(QStringLiteral("picked"));
    // Starts as true, so the check below fails if the step never ran.
    bool ontopwhileopen = true;
    QString title;
    // Capturing the locals by reference works because BitBtn1Click() returns only after the picker
    // is closed.
    whenmodal([&](QWidget* dialog) {
        // The settings dialog gives up its place on top while the picker is open, as it could
        // otherwise cover it.
        ontopwhileopen = form->staysontop();
        title = dialog->windowTitle();
        auto* picker = static_cast<QFileDialog*>(dialog);
        picker->selectFile(picked + QStringLiteral("Settings.dat"));
        // accept() is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual and still runs the picker's version.
        static_cast<QDialog*>(picker)->accept();  // the picker's own accept checks the name
    });
    form->BitBtn1Click();
    EXPECT_FALSE(ontopwhileopen);
    EXPECT_EQ(title, QStringLiteral("Kavlo Database"));
    EXPECT_TRUE(form->staysontop());
    EXPECT_TRUE(form->isVisible());
    // The file name is cut off and the separator stays.
    EXPECT_EQ(form->LabeledEdit2->text(), picked);

    // Cancelled: the edit stays, the dialog is on top again.
    whenmodal([](QWidget* dialog) { static_cast<QFileDialog*>(dialog)->reject(); });
    form->BitBtn1Click();
    EXPECT_EQ(form->LabeledEdit2->text(), picked);
    EXPECT_TRUE(form->staysontop());
    EXPECT_TRUE(form->isVisible());
}

TEST_F(SettingsForm, FileMessagesAreShownInABox) {
    // The header's folder exists but the header is a folder: its reader cannot start.
    install(sample(true));
    ASSERT_TRUE(QFile::remove(headerPath()));
    ASSERT_TRUE(QDir().mkdir(headerPath()));
    ASSERT_TRUE(QDir().mkdir(data + QStringLiteral("QZ2XSystemSetup.qzw")));
    open();
    ASSERT_FALSE(boxes.empty());
    // The first message tells of the failed read; further ones may follow it.
    EXPECT_EQ(boxes.front(), TSettings::kReadFailed);
}

TEST_F(SettingsForm, CaptionsShowTheirWholeTextInEveryLanguage) {
    install(sample(true));
    for (const std::uint8_t code : {std::uint8_t(0), std::uint8_t(1)}) {
        SCOPED_TRACE(code == 0 ? "English" : "German");
        // Set before open(), so the dialog is built with the texts of this language.
        TLanguage::setlanguage(code);
        ASSERT_TRUE(TLanguage::isloaded());
        open();
        int edits = 0;
        for (const QLineEdit* e : form->findChildren<QLineEdit*>())
            if (const auto* edit = dynamic_cast<const TLabeledEdit*>(e)) {
                ++edits;
                EXPECT_TRUE(kavlo::testing::showsWhole(edit->EditLabel, edit->EditLabel->text()));
            }
        // Makes sure the loop found the labelled edits; with none found it would pass without
        // checking a single caption.
        EXPECT_GT(edits, 15);
        // The box beside the password field, its indicator included, on its page as it is shown.
        form->PageControl1->setCurrentWidget(form->TabSheet4);
        EXPECT_TRUE(kavlo::testing::showsWhole(form->RemovePassword, form->RemovePassword->text(), 24));
        // The next round opens a new dialog on new settings, so this one has to go first.
        form.reset();
    }
}

}  // namespace
}  // namespace kavlo
