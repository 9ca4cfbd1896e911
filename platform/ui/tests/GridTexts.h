#pragma once
// Texts of a table row, written as plain literals.

#include <QString>
#include <QStringList>
#include <initializer_list>

inline QStringList texts(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* t : list) out << QString::fromUtf8(t);
    return out;
}
