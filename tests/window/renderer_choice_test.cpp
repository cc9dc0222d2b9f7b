// The renderer choice from the GL renderer's name and QUILLMERE_RENDERER,
// with the probe stood in for: a GPU cannot be had on a virtual display.
// The real probe and the real window are in renderer.bats.
#include "renderer_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quillmere {
namespace {

GlProbe probe_saying(std::optional<QString> name, int* calls) {
  return [name, calls] {
    ++*calls;
    return name;
  };
}

struct NameCase {
  const char* gl_name;  // nullptr: no GL context at all
  Renderer expected;
};

TEST(RendererChoice, TheGlRendererNameDecides) {
  const NameCase cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", Renderer::kSoftware},
      {"softpipe", Renderer::kSoftware},
      {"Google SwiftShader", Renderer::kSoftware},
      {"ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero)), "
       "SwiftShader driver)",
       Renderer::kSoftware},
      // A real GPU whose driver names LLVM is still a GPU.
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)",
       Renderer::kGl},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", Renderer::kGl},
      {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", Renderer::kGl},
      {nullptr, Renderer::kSoftware},
  };
  for (const NameCase& c : cases) {
    int calls = 0;
    const auto name =
        c.gl_name != nullptr
            ? std::optional<QString>(QString::fromLatin1(c.gl_name))
            : std::nullopt;
    const RendererChoice choice =
        choose_renderer(std::nullopt, probe_saying(name, &calls));
    const std::string reason = choice.reason.toStdString();
    EXPECT_EQ(choice.renderer, c.expected) << reason;
    EXPECT_EQ(calls, 1);
    // The log line names what the probe found.
    if (c.gl_name != nullptr) {
      EXPECT_NE(reason.find(c.gl_name), std::string::npos) << reason;
    } else {
      EXPECT_EQ(reason, "renderer: software scene graph (no GL)");
    }
  }
}

TEST(RendererChoice, TheEnvironmentForcesEitherWayWithoutAProbe) {
  int calls = 0;
  const auto gpu =
      probe_saying(QStringLiteral("Mesa Intel(R) UHD Graphics 620"), &calls);
  const auto cpu = probe_saying(QStringLiteral("llvmpipe"), &calls);

  const RendererChoice software =
      choose_renderer(QStringLiteral("software"), gpu);
  EXPECT_EQ(software.renderer, Renderer::kSoftware);
  EXPECT_EQ(software.reason.toStdString(),
            "renderer: software scene graph (QUILLMERE_RENDERER=software)");

  const RendererChoice gl = choose_renderer(QStringLiteral("gl"), cpu);
  EXPECT_EQ(gl.renderer, Renderer::kGl);
  EXPECT_EQ(gl.reason.toStdString(), "renderer: GL (QUILLMERE_RENDERER=gl)");
  EXPECT_EQ(calls, 0);
}

TEST(RendererChoice, AnUnknownOrEmptyValueLeavesTheChoiceToTheProbe) {
  int calls = 0;
  const RendererChoice odd = choose_renderer(
      QStringLiteral("GL"), probe_saying(QStringLiteral("llvmpipe"), &calls));
  EXPECT_EQ(odd.renderer, Renderer::kSoftware);
  EXPECT_EQ(odd.reason.toStdString(),
            "renderer: software scene graph (GL renderer llvmpipe; "
            "QUILLMERE_RENDERER=GL ignored, use software or gl)");

  const RendererChoice empty = choose_renderer(
      QString(), probe_saying(QStringLiteral("NVIDIA GeForce"), &calls));
  EXPECT_EQ(empty.renderer, Renderer::kGl);
  EXPECT_EQ(empty.reason.toStdString(),
            "renderer: GL (GL renderer NVIDIA GeForce)");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace quillmere
