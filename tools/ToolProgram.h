#pragma once
// A tool's main: the program frame of platform/ui.

#include "platform/ui/Program.h"

namespace kavlo::tools {

using ui::showexception;

template <class Build>
int runtool(int argc, char** argv, Build build) {
    return ui::runprogram(argc, argv, build);
}

}  // namespace kavlo::tools
