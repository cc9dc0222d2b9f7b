#pragma once

// A running copy that must start over (its window moves from a native
// Wayland window to one through Xwayland) replaces itself with a new run of
// the same program, in the same process. Its meeting point goes across: the
// listening socket and the lock stay open through the exec, so for later
// starts a copy is running all along and none of them races a second copy
// into being. The new run learns of them from one variable in its own
// environment only, which it removes before anything else starts.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "meeting_point.h"
#include "result.h"

namespace quillmere {

inline constexpr const char* kHandoverVariable = "QUILLMERE_RESTART";

enum class FullScreen { kNo, kYes };

struct Handover {
  int listener = -1;
  int life_lock = -1;
  FullScreen full_screen = FullScreen::kNo;
};

// The environment as the program was started, for the new run: without the
// desktop's one-use start-up tokens, which belong to this run's first window.
std::vector<std::string> start_environment(char** environment);

// Reads the handover of a restart and removes it from the environment; none
// for an ordinary start or a handover that cannot be read. Call before any
// thread starts.
[[nodiscard]] std::optional<Handover> take_handover();

// The meeting point the previous run handed over, when its descriptors are
// the socket `socket` listening and that socket's lock, held. Otherwise the
// descriptors are closed and the start meets as any start does.
[[nodiscard]] Result<MeetingPoint> adopt_meeting_point(
    const Handover& handover, const std::filesystem::path& socket);

// Replaces this process with a new run of the program, its meeting point
// handed over; returns only when that cannot be done, with the reason.
[[nodiscard]] Status restart_program(
    char** argv, const std::vector<std::string>& environment,
    const MeetingPoint* meeting, FullScreen full_screen);

}  // namespace quillmere
