/*
 * Shows four text screens of a chosen controller in one window and keeps them in step with the
 * files they are read from. The first activation loads the settings, the language and the
 * controller list; until it ends, loadscreens reads no file. After that a choice in the box forces
 * a fresh draw, while Timer1 rereads the files and redraws the screens whose key has changed. Each
 * entry of m_screens holds the edit, key and caret place that loading, drawing and clicks share.
 * Splitter sizes are read from the ini file at activation and written back on closing, which
 * Timer2 also brings about once its program check gives 0.
 */
#include "tools/FCCDisp30Main.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/IniFile.h"
#include "platform/ui/Forms.h"
#include "shared/QZ30Language.h"
#include "shared/QZ30QZFEStatus.h"

namespace kavlo::fccdisplay {

// The destructor resets this only when it points at the window being destroyed.
TMain* Main = nullptr;

namespace {

constexpr int kDefaultScreenWidth = 490;
constexpr int kDefaultUpperHeight = 303;
constexpr int kMinPanelWidth = 368;
constexpr int kMinPanelHeight = 100;
// Pixels that FormResize keeps free for the right-hand screens and for the lower panel.
constexpr int kPanelMargin = 20;
// Smallest size in pixels of a splitter part; the edits, the panels and setfirst all use it.
constexpr int kMinPart = 5;
// A fixed text, not one of the language file: it reads the same in every language.
const QString kInvalidCc = QStringLiteral("Invalid CC-Number!");
const QColor kInvalidColour(219, 33, 76);

QLabel* caption(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setTextFormat(Qt::PlainText);
    l->setFrameShape(QFrame::Panel);
    l->setFrameShadow(QFrame::Raised);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// Without wrapping, a line of text stays one block, so caret lines can be kept as block numbers,
// and the fixed font keeps columns aligned. Selection by keyboard is allowed because it makes Qt
// show a text cursor in a read-only edit.
QTextEdit* screenedit(QWidget* parent, const char* name) {
    auto* e = new QTextEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setReadOnly(true);
    e->setAcceptRichText(false);
    e->setLineWrapMode(QTextEdit::NoWrap);
    e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    e->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    e->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    e->setMinimumWidth(kMinPart);
    e->setMinimumHeight(kMinPart);
    return e;
}

QSplitter* splitter(Qt::Orientation o, const char* name) {
    auto* s = new QSplitter(o);
    s->setObjectName(QString::fromLatin1(name));
    // Dragging a handle then stops at a part's minimum size instead of hiding the part.
    s->setChildrenCollapsible(false);
    s->setHandleWidth(4);
    return s;
}

// First part of a two-part splitter set to `first`, the rest to the second.
void setfirst(QSplitter* s, int first) {
    const QList<int> sizes = s->sizes();
    const int total = sizes.size() == 2 ? sizes[0] + sizes[1] : 0;
    // With no space shared out yet there is no total to clamp against. QSplitter treats the two
    // numbers as weights when it gets its real size.
    if (total <= 0) {
        s->setSizes({first, std::max(kMinPart, first)});
        return;
    }
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. With a total of 700, a wish for 900 gives 695 and 5; with a total of 8, the bound
    // is 5 and the parts are 5 and 3.
    first = std::clamp(first, kMinPart, std::max(kMinPart, total - kMinPart));
    s->setSizes({first, total - first});
}

int firstof(const QSplitter* s) {
    const QList<int> sizes = s->sizes();
    return sizes.isEmpty() ? 0 : sizes[0];
}

}  // namespace

TMain::TMain(TSettings& settings, QWidget* parent) : TToolForm(parent, Qt::Window), m_settings(settings) {
    setObjectName(QStringLiteral("Main"));
    setMinimumSize(MinWidth, MinHeight);
    ui::setClientSize(this, DesignWidth, DesignHeight, false);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Label5 = new QLabel(Panel1);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setTextFormat(Qt::PlainText);
    ComboBox1 = new QComboBox(Panel1);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setMinimumWidth(120);
    Panel5 = caption(Panel1, "Panel5");
    Panel6 = caption(Panel1, "Panel6");
    Panel7 = caption(Panel1, "Panel7");
    Panel8 = caption(Panel1, "Panel8");
    auto* choice = new QVBoxLayout;
    choice->addWidget(Label5);
    choice->addWidget(ComboBox1);
    auto* captions = new QGridLayout;
    captions->addWidget(Panel5, 0, 0);
    captions->addWidget(Panel7, 0, 1);
    captions->addWidget(Panel6, 1, 0);
    captions->addWidget(Panel8, 1, 1);
    captions->setSpacing(2);
    auto* top = new QHBoxLayout(Panel1);
    top->setContentsMargins(8, 6, 8, 6);
    top->addLayout(choice);
    top->addSpacing(24);
    top->addLayout(captions, 1);

    Panel2 = new QWidget(this);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setMinimumSize(kMinPanelWidth, kMinPanelHeight);
    Splitter1 = splitter(Qt::Vertical, "Splitter1");
    // Made without a parent: adding it to Splitter1 below hands over the ownership.
    Panel3 = new QWidget;
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setMinimumHeight(kMinPart);
    Panel4 = new QWidget;
    Panel4->setObjectName(QStringLiteral("Panel4"));
    Panel4->setMinimumHeight(kMinPart);
    Splitter2 = splitter(Qt::Horizontal, "Splitter2");
    Splitter3 = splitter(Qt::Horizontal, "Splitter3");
    // Splitter2 holds the upper pair and Splitter3 the lower pair, so the first part of each is a
    // left-hand screen.
    RichEdit1 = screenedit(Splitter2, "RichEdit1");
    RichEdit3 = screenedit(Splitter2, "RichEdit3");
    RichEdit2 = screenedit(Splitter3, "RichEdit2");
    RichEdit4 = screenedit(Splitter3, "RichEdit4");
    Splitter2->addWidget(RichEdit1);
    Splitter2->addWidget(RichEdit3);
    Splitter3->addWidget(RichEdit2);
    Splitter3->addWidget(RichEdit4);
    for (auto [panel, inner] : {std::pair{Panel3, Splitter2}, std::pair{Panel4, Splitter3}}) {
        auto* l = new QHBoxLayout(panel);
        l->setContentsMargins(0, 0, 0, 0);
        l->addWidget(inner);
    }
    Splitter1->addWidget(Panel3);
    Splitter1->addWidget(Panel4);
    auto* mainlayout = new QHBoxLayout(Panel2);
    mainlayout->setContentsMargins(4, 0, 4, 0);
    mainlayout->addWidget(Splitter1);

    Button1 = new QPushButton(this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setMinimumWidth(100);
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(8, 4, 8, 8);
    bottom->addStretch(1);
    bottom->addWidget(Button1);

    auto* form = new QVBoxLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    form->addWidget(Panel1);
    form->addWidget(Panel2, 1);
    form->addLayout(bottom);

    // Screens 0 to 3: upper left, lower left, upper right, lower right.
    m_screens[0].edit = RichEdit1;
    m_screens[1].edit = RichEdit2;
    m_screens[2].edit = RichEdit3;
    m_screens[3].edit = RichEdit4;
    // Mouse events of a QTextEdit arrive at its viewport, so a filter on the edit itself would
    // miss the clicks.
    for (const Screen& s : m_screens) s.edit->viewport()->installEventFilter(this);

    Splitter2->setSizes({kDefaultScreenWidth, DesignWidth - kDefaultScreenWidth});
    Splitter3->setSizes({kDefaultScreenWidth, DesignWidth - kDefaultScreenWidth});
    // Equal weights split the height evenly, whatever the real height is.
    Splitter1->setSizes({kDefaultUpperHeight, kDefaultUpperHeight});

    connect(ComboBox1, &QComboBox::activated, this, [this] { ComboBox1Change(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] { Splitter1Moved(); });
    connect(Splitter2, &QSplitter::splitterMoved, this, [this] { Splitter2Moved(); });
    connect(Splitter3, &QSplitter::splitterMoved, this, [this] { Splitter3Moved(); });
    // Escape alone is passed on, as the character 27 that FormKeyPress tests for; other keys are
    // left untouched.
    m_keypreview = new ui::KeyPreview(this, [this](int& key, Qt::KeyboardModifiers) {
        if (key != Qt::Key_Escape) return;
        char16_t ch = 27;
        FormKeyPress(ch);
        key = 0;
    });

    Timer1.setInterval(500);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    Timer2.setInterval(1000);
    connect(&Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });

    FormCreate();
    Timer1.start();
    Timer2.start();
}

TMain::~TMain() {
    Timer1.stop();
    Timer2.stop();
    if (Main == this) Main = nullptr;
}

void TMain::FormCreate() { m_cc = 0; }

// Does its work once; later activations return at the first line. The order matters: the folders
// and the language come from m_props, so they are set after getproperties and before the captions
// and the list are filled.
void TMain::FormActivate() {
    if (!m_firstactivation) return;
    m_firstactivation = false;

    ComboBox1->setFocus();
    m_settings.initdirs();
    m_settings.getproperties(m_props);
    QZ3xBasic1.setdbdir(m_props.dirs.datadir);
    QZ3xBasic1.restoreform(this);

    const QString ini = QZ3xBasic1.inifilename();
    int w0 = kDefaultScreenWidth, h = kDefaultUpperHeight, w1 = kDefaultScreenWidth;
    if (!ini.isEmpty()) {
        const IniFile file(ini);
        // The key screen1/Width is the upper left screen, screen1/Height the upper panel and
        // screen3/Width the lower left screen. FormCloseQuery writes the same three keys, so both
        // places must change together.
        w0 = file.readInteger(QStringLiteral("screen1"), QStringLiteral("Width"), w0);
        h = file.readInteger(QStringLiteral("screen1"), QStringLiteral("Height"), h);
        w1 = file.readInteger(QStringLiteral("screen3"), QStringLiteral("Width"), w1);
    }
    setscreen0width(w0);
    setupperheight(h);
    setscreen1width(w1);

    TLanguage::setdir(m_props.dirs.inidir);
    TLanguage::setlanguage(m_props.language);
    setcaptions();
    fillcclist();

    // Set after fillcclist, whose call to ComboBox1Change therefore only resets the keys and
    // carets. The first files are read at the next tick of Timer1.
    m_listsexist = true;
    clearscreens();
}

void TMain::setcaptions() {
    setWindowTitle(TLanguage::gettext(1060) + QStringLiteral("    ") + QZ3xBasic1.version());
    Button1->setText(TLanguage::gettext(101));
    ui::setPlainText(Panel5, TLanguage::gettext(1063));
    ui::setPlainText(Panel6, TLanguage::gettext(1064));
    ui::setPlainText(Panel7, TLanguage::gettext(1065));
    ui::setPlainText(Panel8, TLanguage::gettext(1066));
    ui::setPlainText(Label5, TLanguage::gettext(1061));
}

void TMain::fillcclist() {
    ComboBox1->clear();
    for (int i = 0; i < kControllers; ++i)
        if (m_props.cc[static_cast<std::size_t>(i)].active) ComboBox1->addItem(ccitem(i));
    // Setting the index from code does not emit activated, so the handler is called by hand. With
    // no active controller m_cc keeps its value, which is 0 at the first activation, and
    // Timer1Timer then shows the invalid-number line.
    if (ComboBox1->count() > 0) {
        ComboBox1->setCurrentIndex(0);
        ComboBox1Change();
    }
}

void TMain::ComboBox1Change() {
    // The number comes from the item's text, not its index, because inactive controllers are left
    // out of the list. If only the entries 0 and 2 are active, item 1 stands for entry 2.
    m_cc = ccofitem(ComboBox1->currentText());
    clearscreens();
    loadscreens(true);
}

void TMain::Timer1Timer() {
    if (m_cc != 0) {
        loadscreens(false);
        return;
    }
    // The same line as at the last tick: drawing it again would only repaint.
    if (m_invalidshown) return;
    // Clearing screen 0 also resets m_invalidshown, so the flag has to be set after this call, not
    // before.
    clearscreens();
    QTextCursor c(RichEdit1->document());
    QTextCharFormat red;
    red.setForeground(kInvalidColour);
    c.insertText(kInvalidCc, red);
    m_invalidshown = true;
}

// With reset, every key and caret is forgotten first, so a screen is drawn even if its text equals
// the last one shown. Without it, only screens with a changed key are drawn.
void TMain::loadscreens(bool reset) {
    if (reset)
        for (Screen& s : m_screens) {
            s.key = initialkey();
            s.caretline = 0;
            s.caretcol = 0;
        }
    // Stands after the reset, so a choice made before the set-up has ended still drops the old
    // keys.
    if (!m_listsexist) return;
    const QString dir = QZ3xBasic1.getdbdir();
    for (int i = 0; i < kScreens; ++i) {
        Screen& s = m_screens[static_cast<std::size_t>(i)];
        std::optional<QStringList> lines;
        if (TQZ3xBasic::hasdatafolder(dir)) lines = readfccscreen(screenfile(dir, m_cc, i));
        if (!lines) {
            // The key goes with the text: once the file reads again, it is drawn even when unchanged.
            clearscreen(i);
            s.key = initialkey();
            continue;
        }
        s.lines = std::move(*lines);
        const QString key = changekey(s.lines);
        // Leaving here keeps the reader's selection, caret and scroll position while the text
        // stays the same.
        if (key == s.key) continue;
        s.key = key;

        // The redraw replaces the invalid-number line, so the flag that says it is on screen goes
        // too.
        if (i == 0) m_invalidshown = false;
        s.edit->setUpdatesEnabled(false);
        QTextCursor all(s.edit->document());
        // One change of the document for the whole redraw.
        all.beginEditBlock();
        all.select(QTextCursor::Document);
        all.removeSelectedText();
        all.setCharFormat(QTextCharFormat());
        // The last entry of the list is not drawn: three entries give two drawn lines, and a
        // single entry gives an empty screen.
        for (qsizetype n = 0; n + 1 < s.lines.size(); ++n) renderline(i, s.lines[n]);
        all.endEditBlock();
        if (s.caretline == 0) {
            s.caretline = kFollowEnd;
            s.caretcol = 0;
        }
        s.edit->setUpdatesEnabled(true);
        s.edit->setFocus();
        placecaret(i);
    }
}

// Appends to the end of the document, one insertion for each colour piece. It adds no line break
// itself, so a break has to come with the text of the pieces.
void TMain::renderline(int screen, const QString& line) {
    if (screen < 0 || screen >= kScreens) return;
    QTextCursor c(m_screens[static_cast<std::size_t>(screen)].edit->document());
    c.movePosition(QTextCursor::End);
    for (const ColourPiece& p : colourpieces(line)) {
        const Rgb& rgb = kColours[static_cast<std::size_t>(p.colour)];
        QTextCharFormat f;
        f.setForeground(QColor(rgb.r, rgb.g, rgb.b));
        // Plain text: a piece is never read as markup.
        c.insertText(p.text, f);
    }
}

int TMain::shownlines(int s) const {
    const QTextDocument* doc = screen(s)->document();
    const int blocks = doc->blockCount();
    // A block's length counts its separator, so an empty last block has length 1 and is not
    // counted. Text ending in a break after two lines has three blocks and gives 2; an empty
    // document gives 0.
    return doc->lastBlock().length() <= 1 ? blocks - 1 : blocks;
}

void TMain::placecaret(int i) {
    Screen& s = m_screens[static_cast<std::size_t>(i)];
    QTextDocument* doc = s.edit->document();
    const QTextBlock block = doc->findBlockByNumber(std::min(s.caretline, doc->blockCount() - 1));
    QTextCursor c(doc);
    // The column is held within the block, before its separator: column 80 in a line of 20
    // characters becomes 20.
    c.setPosition(block.position() + std::clamp(s.caretcol, 0, std::max(0, block.length() - 1)));
    s.edit->setTextCursor(c);
    s.edit->ensureCursorVisible();
}

void TMain::RichEdit1Click(int i) {
    if (i < 0 || i >= kScreens) return;
    Screen& s = m_screens[static_cast<std::size_t>(i)];
    const QTextCursor c = s.edit->textCursor();
    s.caretline = c.blockNumber();
    s.caretcol = c.positionInBlock();
    // Near the end: follow the end again.
    if (s.caretline > shownlines(i) - 5) s.caretline = kFollowEnd;
}

void TMain::clearscreen(int s) {
    if (s == 0) m_invalidshown = false;
    // An empty screen stays as it is: clearing it again lays it out and repaints it every tick.
    QTextEdit* e = m_screens[static_cast<std::size_t>(s)].edit;
    if (!e->document()->isEmpty()) e->clear();
}

void TMain::clearscreens() {
    for (int s = 0; s < kScreens; ++s) clearscreen(s);
}

void TMain::Timer2Timer() {
    if (QZ3xBasic1.CheckApplicationRun(QStringLiteral("Kavlo3x.exe")) == 0) {
        // Stopped before closing, so no later tick asks for the close again.
        Timer2.stop();
        close();
    }
}

void TMain::FormKeyPress(char16_t& key) {
    if (key == 27) {
        key = 0;
        close();
    }
}

void TMain::Button1Click() { close(); }

// Never refuses the close; it only uses the moment to store the window and splitter sizes.
bool TMain::FormCloseQuery() {
    QZ3xBasic1.saveform(this);
    const QString path = QZ3xBasic1.inifilename();
    if (!path.isEmpty()) {
        IniFile ini;
        // The file is loaded before the three values are changed, so they are set among its
        // present entries. One that exists but cannot be read is left alone rather than written
        // over.
        if (ini.load(path) != IniFile::LoadStatus::Unreadable) {
            ini.writeInteger(QStringLiteral("screen1"), QStringLiteral("Width"), screen0width());
            ini.writeInteger(QStringLiteral("screen1"), QStringLiteral("Height"), upperheight());
            ini.writeInteger(QStringLiteral("screen3"), QStringLiteral("Width"), screen1width());
            ini.save();
        }
    }
    return true;
}

int TMain::screen0width() const { return firstof(Splitter2); }
int TMain::screen1width() const { return firstof(Splitter3); }
int TMain::upperheight() const { return firstof(Splitter1); }
void TMain::setscreen0width(int w) { setfirst(Splitter2, w); }
void TMain::setscreen1width(int w) { setfirst(Splitter3, w); }
void TMain::setupperheight(int h) { setfirst(Splitter1, h); }

void TMain::FormResize() {
    // This resize can lead back here through resizeEvent; it ends there because both sizes then
    // meet the minimum.
    if (width() < MinWidth || height() < MinHeight) resize(std::max(width(), MinWidth), std::max(height(), MinHeight));
    // The screens on the left and the upper panel leave room for their neighbours.
    const int pw = std::max(Panel2->width(), kMinPanelWidth);
    const int ph = std::max(Panel2->height(), kMinPanelHeight);
    // For a panel 600 wide, the left screen may take at most 580. Only parts that are too large
    // are changed, so a growing window leaves the chosen sizes to the splitter.
    if (screen0width() > pw - kPanelMargin) setscreen0width(pw - kPanelMargin);
    if (screen1width() > pw - kPanelMargin) setscreen1width(pw - kPanelMargin);
    if (upperheight() > ph - kPanelMargin) setupperheight(ph - kPanelMargin);
}

// After a drag, a first part under kMinPart is set back to it; the two handlers below do the same
// for the left screens.
void TMain::Splitter1Moved() {
    if (upperheight() < kMinPart) setupperheight(kMinPart);
}

void TMain::Splitter2Moved() {
    if (screen0width() < kMinPart) setscreen0width(kMinPart);
}

void TMain::Splitter3Moved() {
    if (screen1width() < kMinPart) setscreen1width(kMinPart);
}

void TMain::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    FormResize();
}

bool TMain::eventFilter(QObject* watched, QEvent* event) {
    // Acting on the release means the caret has already been moved by the press or drag. The event
    // is passed on, so the edit still handles it as usual.
    if (event->type() == QEvent::MouseButtonRelease) {
        for (int i = 0; i < kScreens; ++i)
            if (watched == m_screens[static_cast<std::size_t>(i)].edit->viewport()) RichEdit1Click(i);
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kavlo::fccdisplay
