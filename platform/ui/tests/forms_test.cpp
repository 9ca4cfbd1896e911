#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "platform/ui/Forms.h"

using namespace kavlo::ui;

namespace {

// Presses `which` on the next modal box, through a real mouse click.
void pressOnNextBox(QMessageBox::StandardButton which, QString* seenText = nullptr) {
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        if (seenText) *seenText = box->text();
        QTest::mouseClick(box->button(which), Qt::LeftButton);
    });
}

}  // namespace

TEST(Forms, MessageBoxReturnsThePressedButton) {
    struct Case {
        Buttons buttons;
        QMessageBox::StandardButton press;
        int expected;
    };
    const Case cases[] = {
        {Buttons::Ok, QMessageBox::Ok, IDOK},
        {Buttons::OkCancel, QMessageBox::Cancel, IDCANCEL},
        {Buttons::YesNo, QMessageBox::Yes, IDYES},
        {Buttons::YesNo, QMessageBox::No, IDNO},
        {Buttons::YesNoCancel, QMessageBox::Cancel, IDCANCEL},
        {Buttons::RetryCancel, QMessageBox::Retry, IDRETRY},
        {Buttons::AbortRetryIgnore, QMessageBox::Ignore, IDIGNORE},
    };
    for (const Case& c : cases) {
        pressOnNextBox(c.press);
        EXPECT_EQ(messageBox(nullptr, QStringLiteral("x"), QStringLiteral("y"), c.buttons), c.expected);
    }
}

TEST(Forms, MessageBoxShowsMarkupAsText) {
    QString seen;
    pressOnNextBox(QMessageBox::Ok, &seen);
    const QString text = QStringLiteral("<b>CC1</b> & <i>Z2</i>");
    messageBox(nullptr, text, QStringLiteral("Kavlo"));
    EXPECT_EQ(seen, text);
}

TEST(Forms, HookAnswersWithoutShowing) {
    std::vector<MessageBoxRequest> asked;
    auto previous = setMessageBoxHook([&](const MessageBoxRequest& r) {
        asked.push_back(r);
        return IDNO;
    });
    EXPECT_EQ(messageBox(nullptr, QStringLiteral("Delete?"), QStringLiteral("Kavlo"), Buttons::YesNo,
                         Icon::Question),
              IDNO);
    setMessageBoxHook(previous);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, QStringLiteral("Delete?"));
    EXPECT_EQ(asked[0].buttons, Buttons::YesNo);
    EXPECT_EQ(asked[0].icon, Icon::Question);
}

TEST(Forms, SizesAndPlaces) {
    QWidget main;
    main.setGeometry(100, 100, 600, 400);
    QWidget form;
    setClientSize(&form, 388, 133);
    EXPECT_EQ(form.size(), QSize(388, 133));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    centreOver(&form, &main);
    const QPoint off = form.frameGeometry().center() - main.frameGeometry().center();
    EXPECT_LE(std::abs(off.x()), 1);
    EXPECT_LE(std::abs(off.y()), 1);
    setStayOnTop(&form, true);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);

    QLabel label;
    setPlainText(&label, QStringLiteral("<b>x</b>"));
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
}

// A form hidden before the window manager framed it keeps its place for the next showing, and
// no timer of it runs while it is hidden: a program keeps hidden forms all day.
TEST(Forms, PlacementOfAHiddenFormWaitsForItsShowing) {
    QWidget form;
    form.resize(300, 200);
    form.show();
    centreOver(&form, nullptr);
    QTest::qWait(120);
    form.hide();
    QTest::qWait(120);
    int running = 0;
    for (const QTimer* t : form.findChildren<QTimer*>()) running += t->isActive() ? 1 : 0;
    EXPECT_EQ(running, 0);

    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form, 30000));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(form.frameGeometry().center().x() - area.center().x()) <= 1; }, 30000));
}

namespace {

QStringList& caughtMessages() {
    static QStringList lines;
    return lines;
}

}  // namespace

// Where the window system keeps a stacking order (xcb) a raise brings the window above the one that
// covered it; where it keeps none (offscreen, minimal) nothing happens and nothing is printed: the
// platform would complain about every call, and the launcher bar raises itself every second.
TEST(Forms, RaiseWindowWhereThePlatformCan) {
    QWidget below;
    QWidget above;
    for (QWidget* w : {&below, &above}) {
        w->setWindowFlag(Qt::FramelessWindowHint);
        w->setGeometry(50, 50, 200, 120);
    }
    below.show();
    above.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&above, 30000));
    caughtMessages().clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) { caughtMessages() << m; });
    raiseWindow(&below);
    raiseWindow(nullptr);
    QCoreApplication::processEvents();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(caughtMessages().isEmpty()) << caughtMessages().join(u'|').toStdString();

    const QString platform = QGuiApplication::platformName();
    EXPECT_EQ(platformRaisesWindows(), platform != u"offscreen" && platform != u"minimal");
    if (!platformRaisesWindows()) return;
    // The window system answers which window is topmost at a point.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::topLevelAt(QPoint(150, 110)) == &below; }, 30000));
}
