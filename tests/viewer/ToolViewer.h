// The subcommands of zvtool viewer beside layers.
#pragma once

#include "ZvTool.h"

namespace zvtool::viewer {

// viewer overlay [--scale S]: the in-scene notices driven by a script on stdin.
int overlay(const zvtool::Arguments& arguments);
// viewer render [--scale S]: the viewer's renderer headless; viewer holder: the renderer holder.
int render(const zvtool::Arguments& arguments);
int holder(const zvtool::Arguments& arguments);
// viewer window --framebuffer FILE ...: the viewer view in a Qt window over a fake session.
int window(const zvtool::Arguments& arguments);
// viewer drop-names FOLDER URL...: the local names a drag-out of the remote files would create.
int dropNames(const zvtool::Arguments& arguments);

} // namespace zvtool::viewer
