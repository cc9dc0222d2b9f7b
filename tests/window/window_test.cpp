// The main window against the real web engine and the real service, on a
// virtual display (run through with-xvfb.sh).
#include "window.h"

#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "clock.h"
#include "engine_flags.h"
#include "http_client.h"
#include "process.h"
#include "service.h"

using namespace quillmere;

namespace {

// An upper bound only: the wait ends as soon as the signal arrives, so a quick load costs none of
// it.
constexpr int kLoadTimeoutMs = 30000;
// Comfortably more than the 500 ms of the preference timer, without making
// a timing test of it.
constexpr int kTickTimeoutMs = 2000;

// Reads the bytes as they are, with no newline translation, so two results can be compared for an
// untouched file. A file that cannot be opened gives an empty string.
std::string file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// One attempt at removal, meant to be polled: errors go into `ec` instead of being thrown, and
// false means the folder is still there and the caller should try again.
bool removed(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return !std::filesystem::exists(folder, ec);
}

// Counts the finished saves of one file of a folder: every save ends in a
// rename onto it.
class SaveCounter {
 public:
  // The watch is on the folder because a rename puts a new file in place of the old one, and a
  // watch on the file itself would stay with the old one. Saves made before construction are not
  // counted. Without IN_NONBLOCK the read loop in count() would block once the queue is empty.
  SaveCounter(const std::filesystem::path& folder, std::string name)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(std::move(name)) {
    inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
  }
  ~SaveCounter() { ::close(fd_); }

  // Drains the events queued since the last call and adds them to a running total, so repeated
  // calls never count a save twice.
  int count() {
    // The buffer is read through inotify_event pointers below, so it needs that type's alignment.
    alignas(inotify_event) char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if (event->len > 0 && name_ == event->name) ++count_;
        // Events vary in length: `len` covers the name with its padding nulls. With a 16-byte
        // header and a `len` of 32, the next event starts 48 bytes further on.
        p += sizeof(inotify_event) + event->len;
      }
    }
    return count_;
  }

 private:
  int fd_;
  std::string name_;
  int count_ = 0;
};

// A window that also counts the close requests it accepted.
class ObservedWindow : public Window {
 public:
  using Window::Window;
  int accepted_closes = 0;

 protected:
  // The base class decides first; only then does isAccepted() tell a real close from one refused
  // because the fade has to run.
  void closeEvent(QCloseEvent* event) override {
    Window::closeEvent(event);
    if (event->isAccepted()) ++accepted_closes;
  }
};

// The result of a script run in the page, waiting for it.
QVariant evaluate(QWebEnginePage* page, const QString& script) {
  // Shared with the callback, which may still arrive after the wait below has timed out; locals
  // captured by reference would be gone by then.
  struct Outcome {
    bool done = false;
    QVariant value;
  };
  auto outcome = std::make_shared<Outcome>();
  page->runJavaScript(script, [outcome](const QVariant& value) {
    outcome->value = value;
    outcome->done = true;
  });
  // The wait runs the event loop, which is what lets the callback be delivered. On a timeout the
  // result is an invalid QVariant, which converts to an empty string, 0 or false.
  if (!QTest::qWaitFor([&] { return outcome->done; }, 10000)) {
    qWarning("the page did not answer: %s", qPrintable(script));
  }
  return outcome->value;
}

// A geometry as saveGeometry writes it, for a window of `size`.
QByteArray geometry_of(QSize size) {
  QMainWindow other;
  other.setGeometry(QRect(QPoint(40, 60), size));
  return other.saveGeometry();
}

// Gives an invalid size (-1 x -1) when Qt rejects the bytes, which matches no size a test expects.
QSize size_from_geometry(const QByteArray& geometry) {
  QMainWindow other;
  if (!other.restoreGeometry(geometry)) return {};
  return other.size();
}

}  // namespace

// One service runs for the whole class, while each test function, and each data row, gets its own
// data folder, store and window through init() and cleanup(). The tests change settings directly
// in the store, and the window has to notice them by itself.
class WindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> scratch_;
  // Empty until initTestCase() has started the service; page_url() relies on it being set.
  std::optional<RunningService> running_;
  PosixCommandRunner runner_;
  CurlHttpClient http_;
  SteadyClock clock_;

  std::unique_ptr<QTemporaryDir> data_root_;
  std::filesystem::path data_dir_;
  std::unique_ptr<SettingsStore> store_;
  std::unique_ptr<Window> window_;

  QUrl page_url() const {
    return QUrl(QString::fromStdString(running_->address));
  }

  // A failed QVERIFY2 returns from this helper only: the failure is recorded, but the calling test
  // goes on. Completion::kComplete also marks the setup as done, and kLeave does not touch that
  // mark.
  void save_settings(const Json& values, Completion complete) {
    auto saved = store_->update_settings(values, complete);
    QVERIFY2(saved.ok(), saved ? "" : saved.error().c_str());
  }

  // Stores the text unchecked, so a test can also plant values that are no geometry.
  void store_geometry(const std::string& text) {
    QVERIFY(store_->remember_geometry(text).ok());
  }

  QString storage_dir() const { return data_root_->filePath("webengine"); }

  // Creates the window without showing it. `window_` owns it, so the returned pointer is good
  // until cleanup() or the next open_window(). Settings that should shape the initial size must be
  // stored before this call.
  template <typename W = Window>
  W* open_window(const QString& icon = {}) {
    auto window = std::make_unique<W>(page_url(), icon, *store_, storage_dir());
    W* raw = window.get();
    window_ = std::move(window);
    return raw;
  }

  // Shows the window and waits for the page to finish loading.
  static bool show_loaded(Window* window) {
    // The spy has to be in place before any events are processed, or a fast load could finish
    // unseen.
    QSignalSpy loaded(window->view(), &QWebEngineView::loadFinished);
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) return false;
    // wait() notices only signals sent after it is called. If the load finished while the window
    // was being exposed, it times out and the recorded signal decides.
    if (!loaded.wait(kLoadTimeoutMs) && loaded.isEmpty()) return false;
    // The signal's argument says whether the load succeeded, so an error page gives false.
    return loaded.first().first().toBool();
  }

 private slots:
  void initTestCase() {
    scratch_ = std::make_unique<QTemporaryDir>();
    QVERIFY(scratch_->isValid());
    // Everything the service writes goes below the scratch folder, apart from the per-test folders
    // of init(), so the two never share a settings file.
    std::filesystem::path root = scratch_->path().toStdString();
    Paths paths{root, root / "service-config" / "quillmere",
                root / "native-window.log", QUILLMERE_WINDOW_TEST_PAGE};
    auto running =
        start_server({runner_, http_, clock_, paths}, 0, PortChoice::kExactly);
    QVERIFY2(running.ok(), running ? "" : running.error().c_str());
    running_ = std::move(running).value();
  }

  void cleanupTestCase() {
    // Nothing to close when the start failed and initTestCase() returned early.
    if (running_) running_->server_close();
  }

  void init() {
    data_root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(data_root_->isValid());
    data_dir_ = std::filesystem::path(data_root_->path().toStdString()) /
                "config" / "quillmere";
    // The folder must exist before a SaveCounter can watch it.
    std::filesystem::create_directories(data_dir_);
    store_ = std::make_unique<SettingsStore>(data_dir_);
  }

  void cleanup() {
    // The window works with a reference to the store, so it has to go first.
    window_.reset();
    store_.reset();
    // The engine lets go of the page's storage folder a moment after its
    // profile is gone; until then it may still write into it.
    data_root_->setAutoRemove(false);
    // Copied now, because the next line destroys the object that knows the path. removed() then
    // retries for up to ten seconds, where QTemporaryDir would try just once.
    const std::filesystem::path root = data_root_->path().toStdString();
    data_root_.reset();
    QTRY_VERIFY_WITH_TIMEOUT(removed(root), 10000);
  }

  void makes_the_window_with_the_page_loading() {
    Window* window = open_window();
    QCOMPARE(window->windowTitle(), QStringLiteral("Quillmere"));
    // The default size. Later tests take it as the sign that no stored geometry was applied.
    QCOMPARE(window->size(), QSize(1280, 858));
    QCOMPARE(window->minimumSize(), QSize(860, 560));
    QCOMPARE(window->styleSheet(),
             QStringLiteral("QMainWindow { background: black; }"));
    QCOMPARE(window->centralWidget(), window->view());
    QCOMPARE(window->view()->page()->backgroundColor(), QColor(0, 0, 0));
    QVERIFY(!window->isVisible());

    QVERIFY(show_loaded(window));
    QCOMPARE(window->view()->url(), page_url());
    QCOMPARE(evaluate(window->view()->page(), "document.title").toString(),
             QStringLiteral("Quillmere window test page"));
    // The engine flag made it through: the page can collect its garbage.
    QCOMPARE(evaluate(window->view()->page(), "typeof gc").toString(),
             QStringLiteral("function"));
  }

  void the_page_keeps_its_storage_in_the_given_folder() {
    Window* window = open_window();
    QWebEngineProfile* profile = window->view()->page()->profile();
    QCOMPARE(profile, window->profile());
    // An off-the-record profile would keep its storage in memory and never write to the folder.
    QVERIFY(!profile->isOffTheRecord());
    QCOMPARE(profile->persistentStoragePath(), storage_dir());
    QVERIFY(show_loaded(window));
    // A script's result is the value of its last expression, here what getItem reads back.
    QCOMPARE(evaluate(window->view()->page(),
                      "localStorage.setItem('kept', 'yes'); "
                      "localStorage.getItem('kept')")
                 .toString(),
             QStringLiteral("yes"));
    // The engine writes the storage to disk a little later.
    QTRY_VERIFY_WITH_TIMEOUT(QDir(storage_dir() + "/Local Storage").exists(),
                             10000);
  }

  void a_closing_window_is_not_brought_forward() {
    auto* window = open_window<ObservedWindow>();
    QVERIFY(show_loaded(window));
    QVERIFY(window->bring_forward());
    QVERIFY(window->isVisible());
    window->close();
    // Asked straight after close(), while the fade is still running and the window is visible: a
    // close that has begun already counts. The later checks cover the hidden window, including a
    // delayed reappearance.
    QVERIFY(!window->bring_forward());
    QTRY_VERIFY(!window->isVisible());
    QVERIFY(!window->bring_forward());
    QTest::qWait(100);
    QVERIFY(!window->isVisible());
    QCOMPARE(window->accepted_closes, 1);
  }

  void icon_is_used_only_when_the_file_exists_data() {
    QTest::addColumn<bool>("present");
    QTest::newRow("icon file present") << true;
    QTest::newRow("icon file missing") << false;
  }
  void icon_is_used_only_when_the_file_exists() {
    QFETCH(bool, present);
    // Both rows pass the same path, so the existence of the file is the only difference between
    // them.
    QString icon = data_root_->filePath("Quillmere.png");
    if (present) {
      QImage image(64, 64, QImage::Format_ARGB32);
      image.fill(Qt::magenta);
      QVERIFY(image.save(icon));
    }
    Window* window = open_window(icon);
    QCOMPARE(window->windowIcon().isNull(), !present);
    QVERIFY(show_loaded(window));
  }

  void restores_the_stored_geometry_only_when_valid_data() {
    QTest::addColumn<bool>("remember");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QSize>("expected");
    // 900 x 640 lies above the minimum of 860 x 560 and differs from the default, so it can only
    // come from the stored value.
    const QByteArray valid = geometry_of(QSize(900, 640)).toBase64();
    QTest::newRow("remembered") << true << valid << QSize(900, 640);
    QTest::newRow("rememberWindow off") << false << valid << QSize(1280, 858);
    QTest::newRow("not base64")
        << true << QByteArray("%%not base64!!") << QSize(1280, 858);
    QTest::newRow("base64 but not a geometry")
        << true << QByteArray("aGVsbG8gd29ybGQ=") << QSize(1280, 858);
    // Half the text, rounded down to a multiple of four, is still well-formed base64: 100
    // characters give 50, then 12 groups, then 48. Decoding therefore succeeds and the geometry
    // itself has to be rejected.
    QTest::newRow("a geometry cut short")
        << true << valid.left(valid.size() / 2 / 4 * 4) << QSize(1280, 858);
    QTest::newRow("empty") << true << QByteArray() << QSize(1280, 858);
  }
  void restores_the_stored_geometry_only_when_valid() {
    QFETCH(bool, remember);
    QFETCH(QByteArray, stored);
    QFETCH(QSize, expected);
    save_settings({{"rememberWindow", remember}}, Completion::kLeave);
    store_geometry(stored.toStdString());
    Window* window = open_window();
    // Checked without showing the window, so the geometry must be applied during construction.
    QCOMPARE(window->size(), expected);
  }

  // Writes the whole data document, since remember_geometry() takes only text and could not store
  // a number.
  void a_geometry_that_is_not_text_is_ignored() {
    Json data = store_->read_data();
    data["geometry"] = 42;
    QVERIFY(store_->write_data(data).ok());
    QCOMPARE(open_window()->size(), QSize(1280, 858));
  }

  void two_close_requests_give_one_fade_and_one_saved_geometry() {
    auto* window = open_window<ObservedWindow>();
    QVERIFY(show_loaded(window));
    // A size that is neither the default nor the minimum, so the geometry saved at the end must
    // come from this window.
    window->resize(1000, 700);
    QTRY_COMPARE(window->size(), QSize(1000, 700));
    SaveCounter saves(data_dir_, "preferences.json");

    // No events run between the two calls, so the second request is certain to meet the fade
    // started by the first.
    window->close();
    window->close();
    // Both requests were refused: the fade is running.
    QVERIFY(window->isVisible());
    QCOMPARE(window->accepted_closes, 0);

    QTRY_VERIFY(!window->isVisible());
    QTest::qWait(100);  // a second close, had one been scheduled
    QCOMPARE(window->accepted_closes, 1);
    QCOMPARE(saves.count(), 1);

    // The window is hidden but still owned by `window_`, so its page can still answer scripts.
    QWebEnginePage* page = window->view()->page();
    QCOMPARE(evaluate(page, "window.fades").toInt(), 1);
    QVERIFY(
        evaluate(page, "document.body.classList.contains('closing')").toBool());
    // The counter does see a repeated fade, so the 1 above means one.
    evaluate(page, "document.body.classList.add('closing')");
    QCOMPARE(evaluate(page, "window.fades").toInt(), 2);

    // A missing key gives a null value here, which fails the string check below instead of
    // throwing.
    Json geometry = store_->read_data().value("geometry", Json());
    QVERIFY(geometry.is_string());
    QByteArray stored = QByteArray::fromStdString(geometry.get<std::string>());
    QCOMPARE(size_from_geometry(QByteArray::fromBase64(stored)),
             QSize(1000, 700));
  }

  void close_with_remember_off_leaves_the_stored_geometry_alone() {
    save_settings({{"rememberWindow", false}}, Completion::kLeave);
    const std::string earlier =
        geometry_of(QSize(900, 640)).toBase64().toStdString();
    store_geometry(earlier);
    // Taken after both preparing saves, so any difference later comes from the window.
    const std::string before = file_text(data_dir_ / "preferences.json");

    auto* window = open_window<ObservedWindow>();
    QVERIFY(show_loaded(window));
    QCOMPARE(window->size(), QSize(1280, 858));
    SaveCounter saves(data_dir_, "preferences.json");
    window->close();
    QTRY_VERIFY(!window->isVisible());
    QCOMPARE(window->accepted_closes, 1);
    // The two checks complement each other: the counter catches a save with identical content, and
    // the text comparison catches a write made without a rename.
    QCOMPARE(saves.count(), 0);
    QCOMPARE(file_text(data_dir_ / "preferences.json"), before);
    QCOMPARE(evaluate(window->view()->page(), "window.fades").toInt(), 1);
  }

  void a_close_during_the_fade_stops_the_preference_timer() {
    auto* window = open_window<ObservedWindow>();
    QVERIFY(show_loaded(window));
    window->close();
    // Saved while the fade runs, so a timer that was still going would pick it up.
    save_settings({{"alwaysOnTop", true}}, Completion::kLeave);
    QTRY_VERIFY(!window->isVisible());
    // Four periods of the 500 ms timer, enough for a leftover tick to show itself.
    QTest::qWait(kTickTimeoutMs);
    // Had a tick applied the setting, the window would be shown again.
    QVERIFY(!window->isVisible());
    QVERIFY(!window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  }

  void always_on_top_follows_the_settings_and_keeps_full_screen() {
    Window* window = open_window();
    QVERIFY(show_loaded(window));
    window->showFullScreen();
    QTRY_VERIFY(window->isFullScreen());

    save_settings({{"alwaysOnTop", true}}, Completion::kLeave);
    QTRY_VERIFY_WITH_TIMEOUT(
        window->windowFlags().testFlag(Qt::WindowStaysOnTopHint),
        kTickTimeoutMs);
    // Qt hides a window when its flags change, so it has to be shown again, and in its earlier
    // state. These checks do not wait: the window must be back by the time the new flag is seen.
    QVERIFY(window->isVisible());
    QVERIFY(window->isFullScreen());

    save_settings({{"alwaysOnTop", false}}, Completion::kLeave);
    QTRY_VERIFY_WITH_TIMEOUT(
        !window->windowFlags().testFlag(Qt::WindowStaysOnTopHint),
        kTickTimeoutMs);
    QVERIFY(window->isVisible());
    QVERIFY(window->isFullScreen());
  }

  // The counterpart of the full-screen case: showing the window again must not enlarge it.
  void always_on_top_in_a_normal_window_keeps_it_normal() {
    Window* window = open_window();
    QVERIFY(show_loaded(window));
    save_settings({{"alwaysOnTop", true}}, Completion::kLeave);
    QTRY_VERIFY_WITH_TIMEOUT(
        window->windowFlags().testFlag(Qt::WindowStaysOnTopHint),
        kTickTimeoutMs);
    QVERIFY(window->isVisible());
    QVERIFY(!window->isFullScreen());
  }

  void start_full_screen_at_start_data() {
    QTest::addColumn<bool>("setup_done");
    QTest::addColumn<bool>("start_full_screen");
    QTest::addColumn<bool>("expected");
    QTest::newRow("setup done, full screen chosen") << true << true << true;
    QTest::newRow("setup done, not chosen") << true << false << false;
    // The choice alone is not enough; it has no effect until the setup is marked as done.
    QTest::newRow("setup not done yet") << false << true << false;
  }
  void start_full_screen_at_start() {
    QFETCH(bool, setup_done);
    QFETCH(bool, start_full_screen);
    QFETCH(bool, expected);
    save_settings({{"startFullscreen", start_full_screen}},
                  setup_done ? Completion::kComplete : Completion::kLeave);
    Window* window = open_window();
    QVERIFY(show_loaded(window));
    if (expected) {
      QTRY_VERIFY_WITH_TIMEOUT(window->isFullScreen(), kTickTimeoutMs);
      return;
    }
    // That something does not happen can only be shown by waiting the full time, whereas the
    // expected case above ends as soon as it is seen.
    QTest::qWait(kTickTimeoutMs);
    QVERIFY(!window->isFullScreen());
  }

  void full_screen_chosen_during_setup_applies_once_setup_completes() {
    save_settings({{"startFullscreen", true}}, Completion::kLeave);
    Window* window = open_window();
    QVERIFY(show_loaded(window));
    QTest::qWait(kTickTimeoutMs);
    QVERIFY(!window->isFullScreen());

    // The empty object changes no setting; the call only marks the setup as done.
    save_settings(Json::object(), Completion::kComplete);
    QTRY_VERIFY_WITH_TIMEOUT(window->isFullScreen(), kTickTimeoutMs);

    // Applied once per run: leaving full screen and choosing it again
    // waits for the next start.
    window->showNormal();
    QTRY_VERIFY(!window->isFullScreen());
    save_settings({{"startFullscreen", false}}, Completion::kLeave);
    // 1000 ms, two timer periods, so the window sees the setting off before it comes on again.
    // Without the pause both saves could fall between two ticks and look like no change.
    QTest::qWait(kTickTimeoutMs / 2);
    save_settings({{"startFullscreen", true}}, Completion::kLeave);
    QTest::qWait(kTickTimeoutMs);
    QVERIFY(!window->isFullScreen());
  }

  void a_later_full_screen_choice_waits_for_the_next_start() {
    save_settings({{"startFullscreen", false}}, Completion::kComplete);
    Window* window = open_window();
    QVERIFY(show_loaded(window));
    // Gives the timer time to handle the start with the setting off, so the save that follows is a
    // later choice.
    QTest::qWait(kTickTimeoutMs / 2);
    save_settings({{"startFullscreen", true}}, Completion::kLeave);
    QTest::qWait(kTickTimeoutMs);
    QVERIFY(!window->isFullScreen());
  }

  void f11_switches_full_screen_on_and_off() {
    Window* window = open_window();
    QVERIFY(show_loaded(window));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // The key goes where a person's would: to the page, which has the focus.
    window->view()->setFocus();
    // Sent to the native window instead of a widget, so Qt routes the key to whatever has the
    // focus. Each press is followed by a wait, so the second one starts from a finished switch.
    QTest::keyClick(window->windowHandle(), Qt::Key_F11);
    QTRY_VERIFY(window->isFullScreen());
    QTest::keyClick(window->windowHandle(), Qt::Key_F11);
    QTRY_VERIFY(!window->isFullScreen());
    QVERIFY(window->isVisible());
  }
};

int main(int argc, char** argv) {
  (void)quillmere::init_http_client();
  // Writing to a connection the other side has closed then returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  // As the program does, before the application exists.
  add_engine_flags_to_environment(quillmere::RendererAccessibility::kOff);
  QApplication app(argc, argv);
  // Declared after the application and so destroyed before it, since widgets must not outlive
  // QApplication. The value returned below is the number of failed tests, so 0 means success.
  WindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
