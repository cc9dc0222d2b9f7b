/*
 * Answers a song from the cache or else by one network request, while further callers for the same
 * song wait. lock_ guards in_flight_ and failed_at_ and is released during the request, so lookups
 * of other songs can go on.
 */
#include "online_lyrics.h"

#include <iterator>

#include "json_text.h"
#include "lrclib_lookup.h"

namespace quillmere {

std::string OnlineLyrics::key_of(const Song& song) {
  // With the replace handler, names that are not valid UTF-8 cannot make dump throw.
  return Json::array({song.title, song.artist, song.album, song.duration})
      .dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool OnlineLyrics::resting(const std::string& key, Clock::TimePoint now) {
  // A failure exactly 60 s old is already erased, so its song may be asked about again.
  for (auto it = failed_at_.begin(); it != failed_at_.end();) {
    it = now - it->second >= kLyricsRetryPause ? failed_at_.erase(it)
                                               : std::next(it);
  }
  return failed_at_.count(key) != 0;
}

LyricsAnswer OnlineLyrics::lookup(const Song& song) {
  const std::string key = key_of(song);
  {
    std::unique_lock lock(lock_);
    // A second request for a song being looked up waits for that answer
    // (the lookup's own limit bounds the wait) rather than asking again.
    settled_.wait(lock, [&] { return in_flight_.count(key) == 0; });
    if (auto kept = cache_.find(song)) return *kept;
    if (resting(key, clock_.now())) {
      return LyricsAnswer::failed("asked less than a minute ago");
    }
    in_flight_.insert(key);
  }

  LyricsAnswer answer = look_up_on_lrclib(http_, base_, song);
  if (answer.kind == LyricsAnswer::Kind::kFailed) {
    log_.log("LRCLIB lookup failed: " + outside_text(answer.reason));
  } else {
    // Stored before the key leaves in_flight_, so a woken waiter can find it in the cache.
    cache_.keep(song, answer);
  }

  std::lock_guard lock(lock_);
  if (answer.kind == LyricsAnswer::Kind::kFailed) {
    failed_at_[key] = clock_.now();
  }
  in_flight_.erase(key);
  settled_.notify_all();
  return answer;
}

}  // namespace quillmere
