#pragma once
// What a started program's table shows, read through the toolkit by the grid probe preloaded into
// it (testing/gridprobe): the test names a file and the table's object name in the program's
// environment and reads the file while the program runs.

#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kavlo::testing {

struct GridShown {
    std::uint64_t write = 0;         // counts the probe's writes, from 1
    std::vector<QStringList> rows;   // the cells' texts, row 0 first
    struct Box {
        QRect place;  // in the window's client area
        bool ticked = false;
    };
    std::map<QString, Box> boxes;    // the window's check boxes by object name
};

// `env` gets the probe: LD_PRELOAD (after the sanitizer's runtime) and the file and table to watch.
void addGridProbe(QProcessEnvironment& env, const QString& file, const QString& table);
// What the probe wrote last; empty while it wrote nothing.
std::optional<GridShown> readGridShown(const QString& file);

}  // namespace kavlo::testing
