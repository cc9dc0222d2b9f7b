// A stand-in for LRCLIB's lyrics API over plain HTTP on loopback, written
// from its public description: GET /api/get with track_name, artist_name,
// album_name and duration finds one song (names as given, the length within
// two seconds) and answers its record, or 404 TrackNotFound; a request
// without those parameters is a 400. Tests add songs, or raw answers and
// delays for a track name, and read back what it was asked.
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

class LrclibStandIn {
 public:
  LrclibStandIn();
  ~LrclibStandIn();
  LrclibStandIn(const LrclibStandIn&) = delete;
  LrclibStandIn& operator=(const LrclibStandIn&) = delete;

  // For QUILLMERE_LRCLIB_API.
  std::string base() const;

  void add(LrclibSong song);
  // Any request for `track` gets this status and body instead.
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
  // Requests whose track_name was `track`.
  int asked(const std::string& track) const;

 private:
  Reply handle(const Request& request);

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
