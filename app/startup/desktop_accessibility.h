#pragma once

#include <chrono>
#include <string>

#include "result.h"

namespace quillmere {

// What the desktop's accessibility bus (at-spi2's org.a11y.Bus on the
// session bus) says of itself: its org.a11y.Status properties.
struct AccessibilityStatus {
  bool is_enabled = false;             // IsEnabled
  bool screen_reader_enabled = false;  // ScreenReaderEnabled
};

// The one question start-up asks the session bus about accessibility.
class AccessibilityBus {
 public:
  virtual ~AccessibilityBus() = default;
  // The status within `limit`, or why there is none (no session bus, no
  // accessibility bus running, no answer in time).
  [[nodiscard]] virtual Result<AccessibilityStatus> status(
      std::chrono::milliseconds limit) = 0;
};

// The question over a connection of its own to the session bus at
// `session_address` (a D-Bus address; empty means there is no bus).
class SdAccessibilityBus : public AccessibilityBus {
 public:
  explicit SdAccessibilityBus(std::string session_address);
  [[nodiscard]] Result<AccessibilityStatus> status(
      std::chrono::milliseconds limit) override;

 private:
  std::string address_;
};

// Whether QT_LINUX_ACCESSIBILITY_ALWAYS_ON is set; Qt counts it as set
// whatever its value, empty included.
enum class AlwaysOnVariable { kUnset, kSet };

enum class RendererAccessibility { kOff, kOn };

struct AccessibilityChoice {
  RendererAccessibility renderer;
  std::string reason;  // for the log
};

// How long start-up waits for the bus's answer: a local round trip takes
// well under a millisecond, and a hung bus must not hold the window back.
inline constexpr std::chrono::milliseconds kAccessibilityQuestionLimit{1000};

// The engine builds its accessibility tree for the page only when asked to
// at start, and keeping it costs CPU on every change of the page: it is
// turned on when the toolkit's own bridge to assistive technology will be
// active, that is when QT_LINUX_ACCESSIBILITY_ALWAYS_ON is set or the
// accessibility bus says IsEnabled or ScreenReaderEnabled. The bus is not
// asked when the variable already decides.
[[nodiscard]] AccessibilityChoice choose_renderer_accessibility(
    AlwaysOnVariable always_on, AccessibilityBus& bus,
    std::chrono::milliseconds limit = kAccessibilityQuestionLimit);

// QT_LINUX_ACCESSIBILITY_ALWAYS_ON as the process has it.
AlwaysOnVariable always_on_from_environment();

}  // namespace quillmere
