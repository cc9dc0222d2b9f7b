#pragma once

#include <QMainWindow>
#include <QString>
#include <QUrl>
#include <memory>

#include "meeting_point.h"
#include "settings_store.h"

class QCloseEvent;
class QShortcut;
class QTimer;
class QWebEngineProfile;
class QWebEngineView;

namespace quillmere {

// The application's one window: the page in a web view filling it. It follows
// the window settings by reading the store every 500 ms; it meets the service
// nowhere else.
class Window : public QMainWindow {
  Q_OBJECT

 public:
  // The window with its page loading, not yet shown. The page's own storage
  // (its local storage above all) is kept in `storage_dir` between runs.
  Window(const QUrl& url, const QString& icon_path, SettingsStore& store,
         const QString& storage_dir);
  ~Window() override;

  QWebEngineView* view() const { return view_; }
  QWebEngineProfile* profile() const { return profile_; }

  // F11: full screen and back.
  void toggle();
  // Shows the window to a person who started the application again: out of
  // the task bar if minimised, on top and with the focus, full screen kept.
  // False while the window is closing: there is nothing to bring forward.
  // `tokens` are what the desktop gave that start to bring a window forward
  // with; without them the window asks the ordinary way.
  [[nodiscard]] bool bring_forward(const StartTokens& tokens = {});
  // One tick of the preference timer.
  void apply_preferences();
  // Whether the person is looking at the window: active and not minimised.
  bool in_use() const { return isActiveWindow() && !isMinimized(); }

 signals:
  // At each preference tick while the window is not closing, for the parts
  // beside the window that follow settings of their own.
  void preferencesRead();
  // Always-on-top was switched on while the window runs natively on
  // Wayland, where a window cannot ask for it.
  void onTopNeedsXwayland();

 protected:
  // Every close request is refused once to let the page fade to black; the
  // window closes 15 ms later.
  void closeEvent(QCloseEvent* event) override;

 private:
  void restore_saved_geometry();
  void apply_on_top(bool on_top);
  void confirm_on_top();
  void finish();

  SettingsStore& store_;
  QWebEngineProfile* profile_;
  QWebEngineView* view_;
  QShortcut* full_screen_key_;
  QTimer* preference_timer_;
  bool really_ = false;   // the next close request is accepted
  bool closing_ = false;  // the closing fade has begun
  bool top_ = false;      // the always-on-top state last applied
  bool started_ = false;  // start-in-full-screen has been applied this run
  // Ticks left to see the window manager take the on-top state up.
  int top_unconfirmed_ = 0;
};

std::unique_ptr<Window> make_window(const QUrl& url, const QString& icon_path,
                                    SettingsStore& store,
                                    const QString& storage_dir);

}  // namespace quillmere
