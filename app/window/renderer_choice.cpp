/*
 * Picks how the window is drawn and sets Qt Quick to match. A recognised forced value settles the
 * choice; otherwise the probe's renderer name does, and a missing name or a CPU renderer leads to
 * software. Choosing only returns a value and a log line, so apply_renderer must be called with
 * the result.
 */
#include "renderer_choice.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <array>

namespace quillmere {
namespace {

constexpr std::array<const char*, 3> kSoftwareGlNames = {"llvmpipe", "softpipe",
                                                         "swiftshader"};

QString software_reason(const QString& detail) {
  return QStringLiteral("renderer: software scene graph (%1)").arg(detail);
}

QString gl_reason(const QString& detail) {
  return QStringLiteral("renderer: GL (%1)").arg(detail);
}

}  // namespace

bool is_software_gl(const QString& renderer_name) {
  for (const char* name : kSoftwareGlNames) {
    // A substring match, since drivers put more text around the name: "llvmpipe (LLVM, 256 bits)"
    // still counts as software.
    if (renderer_name.contains(QLatin1String(name), Qt::CaseInsensitive)) {
      return true;
    }
  }
  return false;
}

RendererChoice choose_renderer(const std::optional<QString>& forced,
                               const GlProbe& probe) {
  QString note;
  // An empty value counts as unset and leaves no note.
  if (forced && !forced->isEmpty()) {
    if (*forced == QLatin1String("software")) {
      return {Renderer::kSoftware,
              software_reason(QStringLiteral("QUILLMERE_RENDERER=software"))};
    }
    if (*forced == QLatin1String("gl")) {
      return {Renderer::kGl,
              gl_reason(QStringLiteral("QUILLMERE_RENDERER=gl"))};
    }
    // Cut to 40 characters to keep the log line short; the leading "; " lets it follow either
    // reason below.
    note = QStringLiteral("; QUILLMERE_RENDERER=%1 ignored, use software or gl")
               .arg(forced->left(40));
  }
  const std::optional<QString> name = probe();
  if (!name) {
    return {Renderer::kSoftware,
            software_reason(QStringLiteral("no GL") + note)};
  }
  const QString detail = QStringLiteral("GL renderer %1").arg(*name) + note;
  if (is_software_gl(*name))
    return {Renderer::kSoftware, software_reason(detail)};
  return {Renderer::kGl, gl_reason(detail)};
}

std::optional<QString> probe_gl_renderer() {
  QOpenGLContext context;
  if (!context.create()) return std::nullopt;
  QOffscreenSurface surface;
  // makeCurrent needs a surface whose format is compatible with the context's.
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(
      context.functions()->glGetString(GL_RENDERER));
  // Copied while the context is still current, as the text belongs to GL; null becomes an empty
  // name, reported below as no GL.
  QString name = text != nullptr ? QString::fromLatin1(text) : QString();
  context.doneCurrent();
  if (name.isEmpty()) return std::nullopt;
  return name;
}

void apply_renderer(Renderer renderer) {
  if (renderer == Renderer::kSoftware) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return;
  }
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
}

}  // namespace quillmere
