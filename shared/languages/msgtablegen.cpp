// Build tool: writes the shipped message table MSGTable.qzw, which holds only its end entry, so
// that the main program's first start has a table to copy into the ini folder.
//
//   msgtablegen <MSGTable.qzw>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "shared/QZ30QZFERecords.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: msgtablegen <MSGTable.qzw>\n";
        return 2;
    }
    kavlo::msgentry end{};
    end.CMD = 0xFF;
    end.Prio = 0xFF;
    end.Display = 0xFF;
    end.Text[0] = u' ';
    end.BC = 0xFFFFFF;
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&end), sizeof end);
    out.close();
    if (!out) {
        std::cerr << "msgtablegen: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
