#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace quillmere {

// How the window's web view is drawn. Without a GPU, Mesa draws GL on the
// CPU, and the web engine then spends about 25 ms of CPU per frame at the
// window's size whatever changed; Qt Quick's software scene graph draws the
// same page for a fraction of that. A real GPU keeps the GL path.
enum class Renderer { kSoftware, kGl };

struct RendererChoice {
  Renderer renderer;
  QString reason;  // one line for the log, naming the GL renderer when known
};

// The GL renderer's name (GL_RENDERER) of a context made for the probe, or
// nothing when no GL context can be made.
using GlProbe = std::function<std::optional<QString>()>;

// The choice for this run. `forced` is QUILLMERE_RENDERER: "software" or
// "gl" wins without a probe; anything else is reported in the reason and the
// probe decides.
[[nodiscard]] RendererChoice choose_renderer(
    const std::optional<QString>& forced, const GlProbe& probe);

// True for the names of GL implementations that draw on the CPU (Mesa's
// llvmpipe and softpipe, Google's SwiftShader).
[[nodiscard]] bool is_software_gl(const QString& renderer_name);

// Asks the platform for a GL context on an off-screen surface and reads its
// renderer's name. Needs the application object.
[[nodiscard]] std::optional<QString> probe_gl_renderer();

// Makes the choice for the whole process; must run before the first view
// exists, since the scene graph's graphics API is fixed from then on.
void apply_renderer(Renderer renderer);

}  // namespace quillmere
