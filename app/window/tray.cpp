/*
 * Shows the player in the system tray and passes menu choices on to the player and the window.
 * set_wanted() and the appearance of a tray both lead to update(), which makes the icon when first
 * needed and afterwards only hides or shows it. show_song() refreshes label and tooltip on
 * stateChanged, except that a failure message holds the tooltip until failure_shown_ runs out.
 */
#include "tray.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

#include "player_view.h"
#include "tray_watch.h"
#include "window.h"

namespace quillmere {
namespace {

// As long as the page shows its toast.
constexpr int kFailureShownMs = 4000;

}  // namespace

QString tray_tooltip(const QString& title, const QString& artist) {
  if (title.isEmpty()) return QStringLiteral("Quillmere");
  if (artist.isEmpty()) return title;
  return title + QStringLiteral(" \u2014 ") + artist;
}

Tray::Tray(Window& window, PlayerView& player, TrayWatch& trays,
           QObject* parent)
    : QObject(parent),
      window_(window),
      player_(player),
      trays_(trays),
      failure_shown_(new QTimer(this)) {
  failure_shown_->setSingleShot(true);
  failure_shown_->setInterval(kFailureShownMs);
  connect(failure_shown_, &QTimer::timeout, this, &Tray::show_song);
  connect(&trays_, &TrayWatch::appeared, this, &Tray::update);
  connect(&player_, &PlayerView::stateChanged, this, &Tray::show_song);
  connect(&player_, &PlayerView::commandFailed, this, &Tray::show_failure);
}

// The menu is no child of ours: a menu is a window and goes with the icon.
Tray::~Tray() {
  // setContextMenu() takes no ownership, so both are deleted here, the icon before the menu it
  // uses.
  delete icon_;
  delete menu_;
}

void Tray::set_wanted(bool wanted) {
  if (wanted == wanted_) return;
  wanted_ = wanted;
  update();
}

void Tray::update() {
  if (!wanted_) {
    if (icon_ != nullptr) icon_->hide();
    return;
  }
  // With no tray yet, wanted_ stays set and the appeared signal brings control back here.
  if (!trays_.available()) return;
  if (icon_ == nullptr) make_icon();
  icon_->show();
}

void Tray::make_icon() {
  menu_ = new QMenu();
  play_pause_ = menu_->addAction(QStringLiteral("Play"), this,
                                 [this] { player_.play_pause(); });
  menu_->addAction(QStringLiteral("Next"), this, [this] { player_.next(); });
  menu_->addAction(QStringLiteral("Previous"), this,
                   [this] { player_.previous(); });
  menu_->addSeparator();
  menu_->addAction(QStringLiteral("Show Quillmere"), this,
                   [this] { (void)window_.bring_forward(); });
  // A close request like any other: the page fades and the program ends.
  menu_->addAction(QStringLiteral("Quit"), this, [this] { window_.close(); });

  icon_ = new QSystemTrayIcon(QApplication::windowIcon());
  icon_->setContextMenu(menu_);
  connect(icon_, &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) on_click();
          });
  // Earlier state changes found no icon and were dropped, so the current song is filled in at
  // once.
  show_song();
}

void Tray::show_song() {
  if (icon_ == nullptr) return;
  play_pause_->setText(player_.playing() ? QStringLiteral("Pause")
                                         : QStringLiteral("Play"));
  // A single-shot timer is already inactive when its timeout fires, so that call gets past this
  // line and restores the song. The menu label above changes even while a message is up.
  if (failure_shown_->isActive()) return;
  const Song& song = player_.song();
  icon_->setToolTip(tray_tooltip(song.title, song.artist));
}

void Tray::show_failure(const QString& message) {
  if (icon_ == nullptr) return;
  icon_->setToolTip(message);
  // Starting a running timer begins the wait anew: a second failure after 3 s stays until 7 s
  // after the first.
  failure_shown_->start();
}

void Tray::on_click() {
  if (window_.isActiveWindow() && !window_.isMinimized()) {
    window_.showMinimized();
    return;
  }
  (void)window_.bring_forward();
}

}  // namespace quillmere
