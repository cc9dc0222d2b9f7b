#pragma once

#include <functional>
#include <string>

namespace quillmere {

// The player as the service reads it, for what shows it beside the page (the
// window's tray icon and song notifications), so that they and the page see
// one reading and steer through one path. Every callback runs on a thread of
// the service and must return at once; none runs once leave() has returned.
class PlayerLink {
 public:
  // The state snapshot as the page gets it from /api/state (its JSON text).
  using SnapshotCallback = std::function<void(std::string snapshot)>;
  // What the page would show for the command's answer: empty when it
  // worked, else the reply's message.
  using CommandCallback = std::function<void(std::string failure)>;

  virtual ~PlayerLink() = default;

  // From now on `on_snapshot` gets the snapshot: the current one at once,
  // then a fresh one after every change the player announces.
  virtual void follow(SnapshotCallback on_snapshot) = 0;
  // Ends follow(); the answers of commands still under way are dropped.
  virtual void leave() = 0;
  // A transport command as /api/control takes it (playpause, next,
  // previous); returns at once, and `done` hears how it went once the
  // player has answered or its time is up.
  virtual void command(std::string cmd, CommandCallback done) = 0;
};

}  // namespace quillmere
