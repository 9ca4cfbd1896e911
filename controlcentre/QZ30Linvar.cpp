/*
 * Edits and stores the list of controller connections and runs the engine thread that serves them.
 * The shared state is the list with its data folder, class and number: readconnectini fills it
 * from the ini file, fillgrid shows it, takegrid takes the user's entries back and writeconnectini
 * saves them. startcomm chooses between this list and the program settings as the source, and
 * startthread hands the chosen one to the engine. The engine object lives from constructor to
 * destructor; stopcomm ends its work and waits for it. An optional monitor form is attached by
 * pointer, and calls meant for it do nothing without one.
 */
#include "controlcentre/QZ30Linvar.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <chrono>
#include <thread>

#include "controlcentre/QZ30LinvarFrontEnd.h"
#include "platform/IniFile.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Grid.h"
#include "shared/QZ30SettingsForm.h"

namespace kavlo {

TLinvar* Linvar = nullptr;

namespace {

const QString kNone = QStringLiteral("none");
const QString sOthers = QStringLiteral("others");
const QString sDirectory = QStringLiteral("directory");
const QString sClassinfo = QStringLiteral("classinfo");
constexpr int kLastController = 254;
constexpr int kStopPollMs = 20;
// After the stop sequence the engine thread only returns; this bounds the join.
constexpr int kJoinAfterStopMs = 2000;

QString ccsection(int n) {
    return QStringLiteral("CC") + QString::number(n);
}

// The number rule of the ini files: decimal or "$"/"0x" hexadecimal; `def` for anything else.
int numberof(const QString& text, int def) {
    int value = 0;
    return IniFile::parseInteger(text.trimmed(), value) ? value : def;
}

// Keeps the slash: /data/qz/settings.ini gives /data/qz/. A name without a slash gives an empty
// text.
QString folderof(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

}  // namespace

TLinvar::TLinvar(const LinvarAddresses& addresses, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Linvar"));
    setWindowTitle(QLatin1String(Caption));
    ui::setClientSize(this, 520, 640);

    AdvStringGrid1 = new ui::Grid(this);
    AdvStringGrid1->setObjectName(QStringLiteral("AdvStringGrid1"));
    AdvStringGrid1->setGeometry(8, 8, 504, 452);
    AdvStringGrid1->setColCount(3);
    // Row 0 is the header, so the row number equals the controller number: 254 controllers need
    // 255 rows.
    AdvStringGrid1->setRowCount(kLastController + 1);
    AdvStringGrid1->setFixedRows(1);
    AdvStringGrid1->setFixedCols(1);
    AdvStringGrid1->setEditable(true);
    AdvStringGrid1->setColWidth(0, 70);
    AdvStringGrid1->setColWidth(1, 300);
    AdvStringGrid1->setStretchColumn(2);

    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setGeometry(8, 470, 504, 16);
    ButtonedEdit1 = new QLineEdit(this);
    ButtonedEdit1->setObjectName(QStringLiteral("ButtonedEdit1"));
    ButtonedEdit1->setGeometry(8, 488, 504, 24);
    ButtonedEdit1RightButton =
        ButtonedEdit1->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    ButtonedEdit1RightButton->setObjectName(QStringLiteral("ButtonedEdit1RightButton"));

    Label2 = new QLabel(QStringLiteral("Connect-Class:"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Label2->setTextFormat(Qt::PlainText);
    Label2->setGeometry(8, 522, 240, 16);
    ComboBox1 = new QComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->addItem(QStringLiteral("Kavlo"));
    ComboBox1->addItem(QStringLiteral("VMB"));
    ComboBox1->setGeometry(8, 540, 240, 24);
    LabeledEdit1 = new TLabeledEdit(this, 272, 540, 120);
    LabeledEdit1->setObjectName(QStringLiteral("LabeledEdit1"));
    LabeledEdit1->EditLabel->setObjectName(QStringLiteral("LabeledEdit1Label"));
    LabeledEdit1->EditLabel->setText(QStringLiteral("Connect-Nr.:"));

    Button1 = new QPushButton(QStringLiteral("Save"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(140, 596, 110, 28);
    Button1->setAutoDefault(false);
    Button2 = new QPushButton(QStringLiteral("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(270, 596, 110, 28);
    Button2->setAutoDefault(false);

    SaveDialog1 = new QFileDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog1->setFileMode(QFileDialog::AnyFile);
    // Only the folder of the chosen name is used: an existing file is no reason to ask.
    SaveDialog1->setOption(QFileDialog::DontConfirmOverwrite, true);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(ComboBox1, &QComboBox::currentIndexChanged, this, [this](int) { ComboBox1Change(); });
    connect(ButtonedEdit1RightButton, &QAction::triggered, this, [this] { ButtonedEdit1RightButtonClick(); });

    // Key preview: the form sees Esc before the grid's editor or any other control does.
    new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers shift) { FormKeyDown(key, shift); });

    // Until a file is read the form shows what a missing file reads as.
    datafolder = kNone;
    for (int n = 1; n <= kLastController; ++n) {
        comsettings& c = comlist[std::size_t(n)];
        c.adresse = kNone;
        c.port = DefaultPort;
    }
    fillgrid();

    // Creates the engine without starting it; startthread does that. It exists from here until the
    // destructor, so the methods that use it make no null test.
    m_engine = std::make_unique<TQZ30LinvarThread>(addresses.udpport1, addresses.udpport2, addresses.broadcast);
    FormCreate();
}

TLinvar::~TLinvar() {
    FormDestroy();
    // The monitor drops its pointer to this form before the engine is released, because engine()
    // would then dereference a null pointer.
    if (m_frontend) m_frontend->forgetlinvar(this);
    // Stops and joins the engine while this form's members still exist.
    m_engine.reset();
    if (Linvar == this) Linvar = nullptr;
}

void TLinvar::setfrontend(TLinvarFrontEnd* monitor) {
    m_frontend = monitor;
}

void TLinvar::forgetfrontend(const TLinvarFrontEnd* monitor) {
    // A monitor that is no longer the attached one must not detach its successor.
    if (m_frontend == monitor) m_frontend = nullptr;
}

TQZ30LinvarThread& TLinvar::engine() {
    return *m_engine;
}

bool TLinvar::threadended() const {
    // An engine that was never started counts as ended, so stopcomm does not wait for it.
    return !m_engine->started() || m_engine->finished();
}

void TLinvar::log(const QString& text) {
    QZ3xBasic1.logfile(QLatin1String(LogName), text);
}

QString TLinvar::connectinipath() {
    const QString dir = QZ3xBasic1.inidir();
    return dir.isEmpty() ? QString() : dir + QLatin1String(ConnectIniName);
}

// ---- engine control ----

int TLinvar::startcomm(int flag) {
    // 0 means success. 5, 9, 10 and 11 come from readconnectini and keep the engine from being
    // started; 5 can also come from startthread.
    int result = 0;
    if (flag == 1) {
        TSettings& settings = TSettings::instance();
        settings.initdirs();
        settings.getproperties(formprops);
        devclass = 3;
        classnr = formprops.qznr;
        starttext = QStringLiteral("QZ-Win: Linvar Start");
    } else {
        result = readconnectini();
        starttext = QStringLiteral("Linvar Start : ") + QString::number(result);
    }
    // Has to be set before startthread, which uses it to pick the identity, the data folder and
    // the entries.
    settingsmode = flag != 0;
    if (result == 0) result = startthread();
    log(starttext);
    return result;
}

int TLinvar::startthread() {
    // The stand-alone list without an active entry leaves the engine alone and still counts as
    // success; settings mode starts it even with no controller in use.
    if (!settingsmode && !anyactive) return 0;
    TQZ30LinvarThread& e = *m_engine;
    if (settingsmode) {
        // The identity of a server is its station number, also after the stand-alone list (with a
        // class and number of its own) was read and saved in this form.
        e.setclassinfo(3, formprops.qznr);
        if (e.startengine(formprops.dirs.datadir) != 0) return 5;
        e.enabletanset(formprops.setTAN);
        e.enableclockset(formprops.setclock);
    } else {
        e.setclassinfo(devclass, classnr);
        if (e.startengine(datafolder) != 0) return 5;
    }
    const std::array<comsettings, kControllers>& entries = settingsmode ? formprops.cc : comlist;
    // Inactive entries are handed over as well, so the engine also learns of a controller whose
    // address was just cleared.
    for (int n = 1; n <= kLastController; ++n) e.setupport(n, entries[std::size_t(n)]);
    return 0;
}

void TLinvar::stopcomm() {
    log(QStringLiteral("Linvar Shut-Down by user"));
    m_engine->stopengine();
    if (m_frontend) {
        m_frontend->setshowmode(0);
        m_frontend->saveposition();
    }
    // Nothing else runs meanwhile: the shut-down goes on only once the engine has let go of its
    // links and files. A thread that has ended can no longer finish a stop.
    while (!threadended() && m_engine->isstopping())
        std::this_thread::sleep_for(std::chrono::milliseconds(kStopPollMs));
    // The stop sequence can be over before the thread has returned. This wait covers that gap for
    // at most two seconds, and a timeout is ignored here; the destructor still joins the thread.
    if (!threadended()) m_engine->waitFor(kJoinAfterStopMs);
}

void TLinvar::setmonitormode(const QString& datafolder_, bool viewer) {
    if (m_frontend) m_frontend->setmonitormode(datafolder_, viewer);
}

void TLinvar::showmonitor() {
    if (m_frontend) m_frontend->setshowmode(2);
}

int TLinvar::getlinkstate(QString& text, int cc) {
    return m_engine->getlinkstate(cc, text);
}

QString TLinvar::takelinktext(int cc) {
    return m_engine->takelinktext(cc);
}

std::uint32_t TLinvar::getrate(int cc) {
    return m_engine->getrate(cc);
}

void TLinvar::toggletesttraffic() {
    m_testtraffic = !m_testtraffic;
    m_engine->settesttraffic(m_testtraffic);
}

// ---- dav-connect.ini ----

int TLinvar::readconnectini() {
    // Cleared first, so each early or failed return leaves it false; Button1Click tests it before
    // it starts the engine.
    listvalid = false;
    const QString path = connectinipath();
    if (path.isEmpty()) return 5;
    IniFile ini;
    if (ini.load(path) == IniFile::LoadStatus::Unreadable) return 5;

    fileexists = ini.readBool(sOthers, QStringLiteral("exists"), false);
    datafolder = ini.readString(sDirectory, QStringLiteral("data"), kNone);
    // An empty folder would put the engine's files into the current folder.
    if (datafolder.isEmpty()) datafolder = kNone;
    anyactive = false;
    for (int n = 1; n <= kLastController; ++n) {
        comsettings& c = comlist[std::size_t(n)];
        const QString sec = ccsection(n);
        c.adresse = ini.readString(sec, QStringLiteral("adresse"), kNone);
        c.port = static_cast<std::uint16_t>(ini.readInteger(sec, QStringLiteral("port"), DefaultPort));
        c.protokoll = ini.readInteger(sec, QStringLiteral("protokoll"), 0);
        // The file holds no flag for this: the text none in the address is what marks a controller
        // as unused.
        c.active = c.adresse != kNone;
        c.debug = false;
        if (c.active) anyactive = true;
    }
    devclass = static_cast<std::uint8_t>(ini.readInteger(sClassinfo, QStringLiteral("devclass"), 3));
    classnr = static_cast<std::uint8_t>(ini.readInteger(sClassinfo, QStringLiteral("classnr"), 0));
    fillgrid();

    // The list and the grid are filled by now, so the form shows even a rejected list. The first
    // test that fails decides: a list with neither the exists mark nor an address gives 9, not 10.
    if (!fileexists) return 9;
    if (!anyactive) return 10;
    if (!TQZ3xBasic::hasdatafolder(datafolder)) return 11;
    listvalid = true;
    return 0;
}

int TLinvar::writeconnectini() {
    const QString path = connectinipath();
    // Both are checked before the file is touched, so a bad folder leaves the stored list
    // unchanged.
    if (path.isEmpty() || !TQZ3xBasic::hasdatafolder(datafolder)) return 5;
    IniFile ini;
    // The present content is loaded first so that entries this method does not write survive the
    // save.
    if (ini.load(path) == IniFile::LoadStatus::Unreadable) return 5;

    ini.writeString(sDirectory, QStringLiteral("data"), datafolder);
    for (int n = 1; n <= kLastController; ++n) {
        const comsettings& c = comlist[std::size_t(n)];
        const QString sec = ccsection(n);
        ini.writeString(sec, QStringLiteral("adresse"), c.adresse);
        ini.writeInteger(sec, QStringLiteral("port"), c.port);
        ini.writeInteger(sec, QStringLiteral("protokoll"), c.protokoll);
    }
    ini.writeInteger(sClassinfo, QStringLiteral("devclass"), devclass);
    ini.writeInteger(sClassinfo, QStringLiteral("classnr"), classnr);
    // Without this mark readconnectini would answer 9 for the list just written.
    ini.writeBool(sOthers, QStringLiteral("exists"), true);
    // A save that did not reach the disk is no success: the form stays open with the entries.
    if (!ini.save()) return 5;
    // Shows the entries as they were understood: a port typed as $50 now reads 80 and an emptied
    // address reads none.
    fillgrid();
    return 0;
}

void TLinvar::fillgrid() {
    ButtonedEdit1->setText(datafolder);
    AdvStringGrid1->beginUpdate();
    for (int n = 1; n <= kLastController; ++n) {
        const comsettings& c = comlist[std::size_t(n)];
        AdvStringGrid1->setCell(0, n, QString::number(n));
        AdvStringGrid1->setCell(1, n, c.adresse);
        AdvStringGrid1->setCell(2, n, QString::number(c.port));
    }
    AdvStringGrid1->endUpdate();
    // The combo offers 3 and 4 only; what it shows is what a Save stores.
    if (devclass < 3 || devclass > 4) devclass = 3;
    // Class 3 is index 0 and class 4 is index 1; takegrid adds the 3 back. The call may trigger
    // ComboBox1Change, which leaves a valid index alone.
    ComboBox1->setCurrentIndex(devclass - 3);
    LabeledEdit1->setText(QString::number(classnr));
}

// Writes the controls into the members and reports whether anything differs from before. protokoll
// has no column in the grid, so it keeps the value it had. anyactive and listvalid are not updated
// here.
bool TLinvar::takegrid() {
    bool changed = false;
    const QString folder = ButtonedEdit1->text().trimmed();
    if (folder != datafolder) changed = true;
    datafolder = folder;
    for (int n = 1; n <= kLastController; ++n) {
        comsettings& c = comlist[std::size_t(n)];
        QString address = AdvStringGrid1->cell(1, n).trimmed();
        if (address.isEmpty()) address = kNone;
        const auto port = static_cast<std::uint16_t>(numberof(AdvStringGrid1->cell(2, n), DefaultPort));
        if (address != c.adresse || port != c.port) changed = true;
        c.adresse = address;
        c.port = port;
        c.active = address != kNone;
    }
    int index = ComboBox1->currentIndex();
    if (index < 0 || index > 1) index = 0;
    const auto cls = static_cast<std::uint8_t>(index + 3);
    const auto nr = static_cast<std::uint8_t>(numberof(LabeledEdit1->text(), 0));
    if (cls != devclass || nr != classnr) changed = true;
    devclass = cls;
    classnr = nr;
    return changed;
}

// ---- handlers ----

void TLinvar::FormCreate() {}

// Runs at every show, but the saved form layout is restored on the first one alone. The headings
// are set here because fillgrid writes from row 1 on.
void TLinvar::FormActivate() {
    if (m_firstactivate) {
        m_firstactivate = false;
        QZ3xBasic1.restoreform(this);
    }
    setWindowTitle(QLatin1String(Caption));
    AdvStringGrid1->setCell(0, 0, QStringLiteral("CC-Nr."));
    AdvStringGrid1->setCell(1, 0, QStringLiteral("IP-Address / Host-Name"));
    AdvStringGrid1->setCell(2, 0, QStringLiteral("Port"));
    Label1->setText(QStringLiteral("Data-Directory:"));
}

void TLinvar::FormCloseQuery(bool& CanClose) {
    QZ3xBasic1.saveform(this);
    CanClose = true;
}

void TLinvar::FormDestroy() {
    if (!m_silentend) log(QStringLiteral("Linvar terminated"));
}

void TLinvar::Button1Click() {
    // Unchanged entries skip both the file and the engine and just close the form.
    if (takegrid()) {
        if (writeconnectini() != 0) {
            ui::messageBox(this, QLatin1String(WriteFailedText), QStringLiteral("Kavlo"), ui::Buttons::Ok,
                           ui::Icon::Error);
            return;
        }
        // Reading the file back brings anyactive and listvalid up to date, which takegrid left
        // alone; startthread and the test below rely on them.
        readconnectini();
        if (listvalid) startthread();
        log(QStringLiteral("New Setup saved"));
    }
    close();
}

void TLinvar::Button2Click() {
    // Reading the file again puts the stored values over the edits, so the next show starts from
    // the saved list.
    readconnectini();
    close();
}

void TLinvar::FormKeyDown(int& Key, Qt::KeyboardModifiers Shift) {
    Q_UNUSED(Shift);
    if (Key == Qt::Key_Escape) {
        Key = 0;
        // Esc takes the same way as Cancel, so edits are dropped here too.
        Button2Click();
    }
}

void TLinvar::ComboBox1Change() {
    const int index = ComboBox1->currentIndex();
    // With no item selected the index is -1. Setting 0 fires this handler once more, and the valid
    // index ends it.
    if (index < 0 || index > 1) ComboBox1->setCurrentIndex(0);
}

void TLinvar::ButtonedEdit1RightButtonClick() {
    SaveDialog1->setDirectory(QZ3xBasic1.inidir());
    // A suggested name lets the user accept a folder without typing, since the dialog asks for a
    // file. The choice lands in the edit field and reaches datafolder when Save calls takegrid; a
    // cancelled dialog changes nothing.
    SaveDialog1->selectFile(QStringLiteral("settings.ini"));
    if (SaveDialog1->exec() != QDialog::Accepted) return;
    const QStringList chosen = SaveDialog1->selectedFiles();
    if (!chosen.isEmpty()) ButtonedEdit1->setText(folderof(chosen.first()));
}

void TLinvar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    FormActivate();
}

void TLinvar::closeEvent(QCloseEvent* event) {
    // The query always lets the form close.
    bool canclose = true;
    // Stores the form's layout through saveform, whether Save, Cancel or the window frame closed
    // the form.
    FormCloseQuery(canclose);
    QWidget::closeEvent(event);
}


}  // namespace kavlo
