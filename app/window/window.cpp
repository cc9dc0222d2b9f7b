#include "window.h"

#include <QByteArray>
#include <QCloseEvent>
#include <QColor>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>
#include <chrono>

#include "activation.h"
#include "x11_on_top.h"

namespace quillmere {
namespace {

using namespace std::chrono_literals;

constexpr QSize kInitialSize(1280, 858);
constexpr QSize kMinimumSize(860, 560);
constexpr auto kPreferenceInterval = 500ms;
// One black frame of the fade, and the window is gone before anyone notices.
constexpr auto kCloseDelay = 15ms;
constexpr const char* kFadeScript = "document.body.classList.add('closing')";
constexpr const char* kProfileName = "quillmere";
// A request sent while the window manager is still taking the window up can
// be lost; it is sent again at each tick until the state is there or this
// many ticks have passed.
constexpr int kOnTopTicks = 6;

// The page keeps its mirror of the library in local storage, so its profile
// lives on disk; Qt's default profile keeps nothing between runs.
QWebEngineProfile* make_profile(const QString& storage_dir, QObject* parent) {
  auto* profile =
      new QWebEngineProfile(QString::fromLatin1(kProfileName), parent);
  profile->setPersistentStoragePath(storage_dir);
  // The page comes from our own service on this machine: a disk cache would
  // only risk showing an old page after an update.
  profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
  return profile;
}

}  // namespace

Window::Window(const QUrl& url, const QString& icon_path, SettingsStore& store,
               const QString& storage_dir)
    : store_(store),
      profile_(make_profile(storage_dir, this)),
      view_(new QWebEngineView(this)),
      full_screen_key_(new QShortcut(QKeySequence(Qt::Key_F11), this)),
      preference_timer_(new QTimer(this)) {
  setWindowTitle(QStringLiteral("Quillmere"));
  resize(kInitialSize);
  setMinimumSize(kMinimumSize);
  if (QFileInfo::exists(icon_path)) setWindowIcon(QIcon(icon_path));
  setStyleSheet(QStringLiteral("QMainWindow { background: black; }"));

  setCentralWidget(view_);
  view_->setPage(new QWebEnginePage(profile_, view_));
  view_->page()->setBackgroundColor(QColor(QStringLiteral("#000000")));
  view_->load(url);

  full_screen_key_->setContext(Qt::WindowShortcut);
  connect(full_screen_key_, &QShortcut::activated, this, &Window::toggle);

  restore_saved_geometry();
  // Before the native window exists: the state is then part of the window
  // as it is first shown, and the window manager takes it up with it.
  top_ = store_.always_on_top();
  setWindowFlag(Qt::WindowStaysOnTopHint, top_);
  if (top_) top_unconfirmed_ = kOnTopTicks;

  connect(preference_timer_, &QTimer::timeout, this,
          &Window::apply_preferences);
  preference_timer_->start(kPreferenceInterval);
}

// The page must go before its profile, which is destroyed with the window's
// other children.
Window::~Window() { delete view_; }

void Window::restore_saved_geometry() {
  if (!store_.remember_window()) return;
  const std::string text = store_.saved_geometry();
  if (text.empty()) return;
  auto decoded = QByteArray::fromBase64Encoding(
      QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded) return;
  // restoreGeometry takes a value cut short as zeros and shrinks the window
  // to its minimum; a value shorter than what this Qt writes is not one.
  if (decoded.decoded.size() < saveGeometry().size()) return;
  // Any other value that is not a geometry is refused whole.
  (void)restoreGeometry(decoded.decoded);
}

void Window::toggle() {
  if (isFullScreen()) {
    showNormal();
    return;
  }
  showFullScreen();
}

bool Window::bring_forward(const StartTokens& tokens) {
  if (closing_) return false;
  // Only the minimised state is dropped: a full-screen window comes back
  // full screen.
  if (isMinimized()) {
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  }
  show();
  raise();
  if (QWindow* handle = windowHandle();
      handle != nullptr && activate_with_tokens(*handle, tokens)) {
    return true;
  }
  activateWindow();
  return true;
}

void Window::apply_preferences() {
  if (closing_) return;
  const bool on_top = store_.always_on_top();
  if (on_top != top_) apply_on_top(on_top);
  confirm_on_top();

  if (!started_ && store_.setup_complete()) {
    started_ = true;
    if (store_.start_fullscreen()) showFullScreen();
  }
  emit preferencesRead();
}

// Only the shown window's flags change: setting them on the widget would
// make its native window again, hidden, and the window manager would see a
// new window instead of a changed one. On X11 Qt sends the EWMH request for
// a shown window.
void Window::apply_on_top(bool on_top) {
  top_ = on_top;
  Qt::WindowFlags flags = windowFlags();
  flags.setFlag(Qt::WindowStaysOnTopHint, on_top);
  overrideWindowFlags(flags);
  if (QWindow* handle = windowHandle()) handle->setFlags(flags);
  top_unconfirmed_ = kOnTopTicks;
  if (on_top &&
      QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    emit onTopNeedsXwayland();
  }
}

void Window::confirm_on_top() {
  if (top_unconfirmed_ == 0) return;
  --top_unconfirmed_;
  const QWindow* handle = windowHandle();
  if (handle == nullptr || !isVisible()) return;
  const std::optional<bool> above = x11_above(*handle);
  if (!above || *above == top_) {
    top_unconfirmed_ = 0;
    return;
  }
  request_x11_above(*handle, top_);
}

void Window::closeEvent(QCloseEvent* event) {
  if (really_) {
    event->accept();
    return;
  }
  event->ignore();
  if (closing_) return;
  closing_ = true;
  preference_timer_->stop();
  if (store_.remember_window()) {
    // A geometry that cannot be stored only costs the next start its size.
    (void)store_.remember_geometry(saveGeometry().toBase64().toStdString());
  }
  view_->page()->runJavaScript(QString::fromLatin1(kFadeScript));
  QTimer::singleShot(kCloseDelay, this, &Window::finish);
}

void Window::finish() {
  really_ = true;
  close();
}

std::unique_ptr<Window> make_window(const QUrl& url, const QString& icon_path,
                                    SettingsStore& store,
                                    const QString& storage_dir) {
  return std::make_unique<Window>(url, icon_path, store, storage_dir);
}

}  // namespace quillmere
