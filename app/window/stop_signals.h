#pragma once

#include <QObject>
#include <functional>

#include "unique_fd.h"

class QSocketNotifier;

namespace quillmere {

// Turns the signals that ask a program to stop (SIGTERM from a session that
// ends, SIGINT from a terminal, SIGHUP) into a call on the window's thread,
// so the window closes the way it does for a person: the page's storage is
// written out and the meeting socket removed, instead of both being lost
// to the signal's default end. The earlier handlers come back when it goes.
class StopSignals : public QObject {
  Q_OBJECT

 public:
  explicit StopSignals(std::function<void()> stop, QObject* parent = nullptr);
  ~StopSignals() override;

  // Whether the handlers are in place (a pipe could be made).
  bool active() const { return static_cast<bool>(read_end_); }

 private:
  void drain();

  std::function<void()> stop_;
  UniqueFd read_end_;
  UniqueFd write_end_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quillmere
