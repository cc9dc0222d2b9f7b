#pragma once

#include <QWindow>
#include <optional>

namespace quillmere {

// Always-on-top as an X11 window manager keeps it: the window's
// _NET_WM_STATE and the EWMH request that changes it. Both do nothing off
// X11 (a native Wayland window cannot ask to stay above others).

// Whether the window's _NET_WM_STATE holds _NET_WM_STATE_ABOVE; nothing when
// the window is not an X11 window or the state cannot be read.
[[nodiscard]] std::optional<bool> x11_above(const QWindow& window);

// Asks the window manager to add or remove the state, as EWMH has a client
// do for a window it manages: a _NET_WM_STATE client message to the root.
void request_x11_above(const QWindow& window, bool above);

}  // namespace quillmere
