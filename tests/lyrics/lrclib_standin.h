// A stand-in for LRCLIB's lyrics API over plain HTTP on loopback, written
// from what its server does. Names are compared folded: lower case, accents
// removed, apostrophes removed, punctuation turned into spaces, white space
// collapsed (lrclib_fold, written here on its own, not shared with the
// service). GET /api/get with track_name, artist_name, duration and
// optionally album_name finds one song (track and artist equal, the album
// too whenever one is sent, the length within two seconds) and answers its
// record, or 404 TrackNotFound; a request without those parameters is a
// 400. GET /api/search answers at most 20 records as LRCLIB's full-text
// index finds them: with track_name, the records whose track holds it as a
// phrase, the first word of artist_name in the artist and its other words
// anywhere in the record (track, artist, album), album_name a phrase of the
// album; with only q, every word of q anywhere; with neither, none. Tests add
// songs, or raw answers and delays for a track name, and read back what it
// was asked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http_types.h"
#include "server.h"

namespace quillmere::testing {

struct LrclibSong {
  std::string track;
  std::string artist;
  std::string album;
  double duration = 0;
  bool instrumental = false;
  // Null in the record when absent, as LRCLIB sends them.
  std::optional<std::string> plain;
  std::optional<std::string> synced;
};

// A name folded as LRCLIB folds names.
std::string lrclib_fold(const std::string& name);

class LrclibStandIn {
 public:
  LrclibStandIn();
  ~LrclibStandIn();
  LrclibStandIn(const LrclibStandIn&) = delete;
  LrclibStandIn& operator=(const LrclibStandIn&) = delete;

  // For QUILLMERE_LRCLIB_API.
  std::string base() const;

  void add(LrclibSong song);
  // Any /api/get for `track` gets this status and body instead.
  void answer_raw(const std::string& track, int status, std::string body);
  // Every answer waits this long first (cut short when the stand-in stops).
  void set_delay(std::chrono::milliseconds delay);

  // One request as it arrived.
  struct Seen {
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    std::string user_agent;
    std::string param(const std::string& name) const;
  };
  std::vector<Seen> seen() const;
  // Requests whose track_name was `track` as LRCLIB reads names (folded):
  // a search asks with the words it shares with every way of writing them.
  int asked(const std::string& track) const;

 private:
  Reply handle(const Request& request);
  // Under mutex_.
  Reply record_by_id(const std::string& id_text);

  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  bool stopped_ = false;
  int in_flight_ = 0;
  std::chrono::milliseconds delay_{0};
  std::vector<LrclibSong> songs_;
  std::map<std::string, std::pair<int, std::string>> raw_;
  std::vector<Seen> seen_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace quillmere::testing
