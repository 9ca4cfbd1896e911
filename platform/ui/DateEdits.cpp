#include "platform/ui/DateEdits.h"

#include <QDateTimeEdit>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <optional>

namespace kavlo::ui {

namespace {

class TypedDates : public QObject {
public:
    explicit TypedDates(QDateTimeEdit* edit) : QObject(edit), m_edit(edit) {
        edit->installEventFilter(this);
        if (auto* line = edit->findChild<QLineEdit*>()) line->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:  // a click starts the typing afresh
                forget();
                return false;
            case QEvent::FocusOut:
                if (watched == m_edit) take();
                return false;
            case QEvent::KeyPress:
                return watched == m_edit && key(*static_cast<const QKeyEvent*>(event));
            default:
                return false;
        }
    }

private:
    bool key(const QKeyEvent& key) {
        if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter || key.key() == Qt::Key_Tab ||
            key.key() == Qt::Key_Backtab) {
            take();
            return false;
        }
        switch (key.key()) {
            case Qt::Key_Shift:  // on the way to a capital or a character of another level
            case Qt::Key_Control:
            case Qt::Key_Alt:
            case Qt::Key_AltGr:
            case Qt::Key_Meta:
            case Qt::Key_CapsLock:
                return false;
            default:
                break;
        }
        const QString typed = key.text();
        if (typed.size() != 1 || !typed.front().isPrint() || (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            forget();  // navigation, deletion, shortcuts: the edit's own
            return false;
        }
        const QDateTimeEdit::Section now = m_edit->currentSection();
        auto* line = m_edit->findChild<QLineEdit*>();
        // Typing over a selection of several fields starts in the first of them. What is typed
        // from the value's start on is the whole new value.
        if (line && line->hasSelectedText() && line->selectedText() != m_edit->sectionText(now)) {
            line->setCursorPosition(line->selectionStart());
            m_edit->setSelectedSection(m_edit->currentSection());
        }
        if (!m_typed && line && (line->hasSelectedText() ? line->selectionStart() : line->cursorPosition()) == 0)
            m_typed = QString();
        if (m_typed) *m_typed += typed;
        const bool separator = !typed.front().isLetterOrNumber();
        // The previous key filled its field and the edit moved on by itself: this separator only
        // closes that field.
        if (separator && m_valuekey && now != m_sectionbefore) {
            m_valuekey = false;
            return true;
        }
        m_sectionbefore = m_edit->currentSection();
        m_valuekey = !separator;
        return false;
    }

    // A whole value typed is taken as typed, also where the edit bent a field on the way (the 31st
    // typed while the month shown has 30 days).
    void take() {
        if (m_typed && !m_typed->isEmpty()) {
            const QString format = m_edit->displayFormat();
            QDateTime value = m_edit->locale().toDateTime(m_typed->trimmed(), format);
            // Two digits of a year stay in the century shown, as the edit itself keeps them.
            if (value.isValid() && format.contains(QLatin1String("yy")) && !format.contains(QLatin1String("yyyy"))) {
                const QDate d = value.date();
                value.setDate(QDate(m_edit->date().year() / 100 * 100 + d.year() % 100, d.month(), d.day()));
            }
            const QDateTimeEdit::Sections shown = m_edit->displayedSections();
            if (value.isValid() && (shown & QDateTimeEdit::DateSections_Mask) && (shown & QDateTimeEdit::TimeSections_Mask))
                m_edit->setDateTime(value);
            else if (value.date().isValid() && (shown & QDateTimeEdit::DateSections_Mask))
                m_edit->setDate(value.date());
            else if (value.time().isValid() && (shown & QDateTimeEdit::TimeSections_Mask))
                m_edit->setTime(value.time());
        }
        forget();
    }
    void forget() {
        m_typed.reset();
        m_valuekey = false;
    }

    QDateTimeEdit* m_edit;
    std::optional<QString> m_typed;  // what was typed over the whole value, while it is typed
    QDateTimeEdit::Section m_sectionbefore = QDateTimeEdit::NoSection;
    bool m_valuekey = false;  // the last key went into a field's value
};

}  // namespace

void takeTypedDates(QDateTimeEdit* edit) {
    if (edit) new TypedDates(edit);
}

}  // namespace kavlo::ui
