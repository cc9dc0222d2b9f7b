#pragma once

#include <QWindow>

#include "meeting_point.h"

namespace quillmere {

// Brings a shown window forward with what the desktop gave the start that
// asked for it, so the desktop sees the person's own click behind the
// request: natively the xdg-activation token (xdg-activation-v1, on a
// registry of our own on Qt's connection, never through the environment,
// which other threads read meanwhile), through Xwayland the time in the
// start-up id (a _NET_ACTIVE_WINDOW request with that time). False when
// there was nothing to use: the caller then asks the ordinary way. Only
// the compositor can tell a stale token, so any token is passed on.
[[nodiscard]] bool activate_with_tokens(QWindow& window,
                                        const StartTokens& tokens);

// The X server time in a start-up id ("..._TIME<number>"), 0 when it has
// none.
[[nodiscard]] uint32_t startup_id_time(std::string_view startup_id);

}  // namespace quillmere
