// The subcommands of zvtool viewer beside layers.
#pragma once

#include "ZvTool.h"

namespace zvtool::viewer {

// viewer overlay [--scale S]: the in-scene notices driven by a script on stdin.
int overlay(const zvtool::Arguments& arguments);

} // namespace zvtool::viewer
