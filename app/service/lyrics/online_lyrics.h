#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "clock.h"
#include "http_client.h"
#include "log.h"
#include "lrclib.h"
#include "lyrics_cache.h"

namespace quillmere {

// A song whose lookup failed is not asked about again for this long.
inline constexpr std::chrono::seconds kLyricsRetryPause{60};

// Lyrics from LRCLIB for the songs Spotify plays: the cache first, then the
// lookup (look_up_on_lrclib). Failures are remembered in memory only, so a song
// is asked about at most once a minute while LRCLIB cannot be reached, and two
// requests for the same song at once make one request to LRCLIB.
class OnlineLyrics {
 public:
  OnlineLyrics(HttpClient& http, const Clock& clock, LyricsCache& cache,
               std::string base, const Log& log)
      : http_(http),
        clock_(clock),
        cache_(cache),
        base_(std::move(base)),
        log_(log) {}

  LyricsAnswer lookup(const Song& song);

 private:
  // The key of the failure and in-flight bookkeeping.
  static std::string key_of(const Song& song);
  // True when `key` failed less than the pause ago; forgets older failures.
  bool resting(const std::string& key, Clock::TimePoint now);

  HttpClient& http_;
  const Clock& clock_;
  LyricsCache& cache_;
  std::string base_;
  const Log& log_;

  std::mutex lock_;
  std::condition_variable settled_;
  std::set<std::string> in_flight_;
  std::map<std::string, Clock::TimePoint> failed_at_;
};

}  // namespace quillmere
