// The subcommands of zvtool ngl, one file each.
#pragma once

#include "ZvTool.h"

namespace zvtool::ngl {

// ngl transactions: a script on stdin; 0, or 2 for a malformed line.
int transactions();
// ngl scene: a scene script on stdin over the recording back-end.
int scene();
// ngl picking | sprite | route | frame | layer: render-manager scripts on stdin; 0, or 2 for a malformed line.
int render(const std::string& sub);
// ngl shader-source [--define NAME=VALUE]...: the source on stdin as prepared for OpenGL.
int shaderSource(const Arguments& arguments);
// ngl model sphere S T | ngl model standard N: a mesh, one vertex and one triangle a line.
int model(const Arguments& arguments);

// ngl geometry: the geometry functions, one case a line on stdin; 0, or 2 for a malformed line.
int geometry();

// ngl gl-info | gl-calls | render: the OpenGL back-end on a headless context.
int openGL(const std::string& sub, const Arguments& arguments);
// ngl window W H [--quit-after MS]: the scene on stdin in the engine's OpenGL view.
int window(const Arguments& arguments);
// ngl widgets [--scale S]: the widget scene on stdin, headless on the OpenGL back-end.
int widgets(const Arguments& arguments);
// A container with a layouter, read from stdin.
int layout();

// ngl text-width | text-measure | text-bounds | font | draw: fonts, text and the platform bitmap.
int text(const std::string& sub, const Arguments& arguments);

// ngl markup: the whole of stdin as one link-markup text; its parts as one JSON line, or null.
int markup();

} // namespace zvtool::ngl
