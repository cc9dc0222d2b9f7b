#pragma once

#include <QObject>
#include <functional>

#include "log.h"
#include "meeting_point.h"

class QSocketNotifier;

namespace quillmere {

// The running copy's side of the meeting socket, on the window's thread:
// a later start's request brings the window forward; anything else that
// arrives is dropped without effect.
class MeetingListener : public QObject {
  Q_OBJECT

 public:
  // `bring_forward` acts on a request, with the tokens it carried, and says
  // whether there was a window to
  // bring forward; a request it refuses goes unanswered, so the asking start
  // goes ahead on its own.
  MeetingListener(const MeetingPoint& point,
                  std::function<bool(const StartTokens&)> bring_forward,
                  const Log& log, QObject* parent = nullptr);

 private:
  void accept_waiting();
  void read(class PeerConnection* connection);

  const MeetingPoint& point_;
  std::function<bool(const StartTokens&)> bring_forward_;
  const Log& log_;
  QSocketNotifier* notifier_;
  int open_connections_ = 0;
};

}  // namespace quillmere
