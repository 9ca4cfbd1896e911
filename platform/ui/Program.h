#pragma once
// A program's main: the application, the unattended message-box hook, the forms that `build`
// creates in the program's order (kept until the event loop ends), and an exception that reaches
// here shown in a message box.

#include <QApplication>
#include <exception>

#include "platform/ui/Forms.h"

namespace kavlo::ui {

inline void showexception(const QString& text) {
    messageBox(nullptr, text, QApplication::applicationName(), Buttons::Ok, Icon::Error);
}

template <class Build>
int runprogram(int argc, char** argv, Build build) {
    QApplication app(argc, argv);
    startprogram();
    try {
        const auto forms = build();
        QApplication::exec();
    } catch (const std::exception& e) {
        showexception(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        showexception(QString());
    }
    return 0;
}

}  // namespace kavlo::ui
