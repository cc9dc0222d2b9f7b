#pragma once

// Everything behind the routes, wired once; the programs only start it
// (service.h), tests also reach its parts.

#include <memory>
#include <optional>

#include "change_feed.h"
#include "desktop_player.h"
#include "dispatch.h"
#include "log.h"
#include "lrclib.h"
#include "lrclib_chooser.h"
#include "lyric_files.h"
#include "lyric_fixes.h"
#include "lyrics_cache.h"
#include "online_lyrics.h"
#include "player_bus_thread.h"
#include "service.h"
#include "settings_store.h"
#include "song_lyrics.h"
#include "spotify_account.h"
#include "spotify_bridge.h"
#include "spotify_launcher.h"
#include "spotify_web_api.h"
#include "system_probe.h"
#include "track_search.h"

namespace quillmere {

// What the service reaches outside the process, read from the environment
// and the computer when the service is built; tests set stand-ins.
struct ServiceSurroundings {
  SpotifyAddresses spotify = spotify_addresses_from_environment();
  SearchEnvironment search_environment = search_environment_from_process();
  // The catalogues and Spotify's standard addresses.
  SearchAddresses search_addresses = {};
  // The computer's programs and folders; the real one when null.
  const SystemProbe* probe = nullptr;
  // Where Spotify's Flatpak and Snap would be; the usual places for the home
  // folder when unset.
  std::optional<SpotifyPlaces> spotify_places;
  // LRCLIB's base address.
  std::string lrclib_base = lrclib_base_from_environment();
  // Where Spotify's cover pictures are served.
  std::string spotify_covers = covers_from_environment();
};

class Service {
 public:
  explicit Service(ServiceDeps deps);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  Reply handle(const Request& request) const {
    return dispatcher_->handle(request);
  }

  SettingsStore& store() { return store_; }
  SpotifyAccount& account() { return account_; }
  TrackSearch& search() { return search_; }
  const Log& log() const { return log_; }
  const SpotifyBridge& bridge() const { return bridge_; }
  SpotifyLauncher& launcher() { return launcher_; }
  LyricsCache& lyrics_cache() { return lyrics_cache_; }
  LyricFixes& lyric_fixes() { return lyric_fixes_; }
  // The player's changes as the bus announces them; null without a bus.
  const std::shared_ptr<ChangeFeed>& changes() const { return changes_; }
  PlayerLink& player_link() { return desktop_player_; }

 private:
  ServiceDeps deps_;
  std::shared_ptr<ChangeFeed> changes_;
  ServiceSurroundings surroundings_;
  Log log_;
  ThrottledLog outside_failures_;
  SettingsStore store_;
  SpotifyAccount account_;
  HostProbe host_probe_;
  const SystemProbe& probe_;
  std::unique_ptr<PlayerBusThread> bus_thread_;
  SpotifyBridge bridge_;
  TrackSearch search_;
  SpotifyLauncher launcher_;
  LyricsCache lyrics_cache_;
  OnlineLyrics lyrics_;
  LyricFixes lyric_fixes_;
  LrclibChooser lyrics_chooser_;
  LyricFiles lyric_files_;
  SongLyrics song_lyrics_;
  DesktopPlayer desktop_player_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace quillmere
