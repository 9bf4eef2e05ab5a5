// How the web view paints. WebKit paints the page's layers with the GPU on
// worker threads by default; on a machine whose only OpenGL is Mesa's software
// rasterizer (no GPU render node: a virtual machine, a remote session, a
// virtual display) those workers crash the web process now and then, and the
// window goes blank. There the page is painted with the CPU instead, which the
// software rasterizer would use anyway, only slower.
#pragma once

#include <filesystem>

#include "platform/folders.hpp"

namespace korvinta::platform {

// Whether to ask WebKit for CPU painting: never over the user's own
// WEBKIT_SKIA_ENABLE_CPU_RENDERING; yes when LIBGL_ALWAYS_SOFTWARE asks for
// software OpenGL, or when the machine has no GPU render node.
bool paint_with_cpu(const EnvReader& env, bool has_render_node);

// Whether `dri` (the kernel's /dev/dri) holds a render node (renderD128 …).
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

// Sets WEBKIT_SKIA_ENABLE_CPU_RENDERING=1 in this process's environment when
// paint_with_cpu says so; the web process inherits it. Call first thing in
// main, before any thread starts and before the web view exists.
void choose_paint_mode();

}  // namespace korvinta::platform
