#include "lrclib_standin.h"

#include <cmath>
#include <stdexcept>

#include "patience.h"

namespace quillmere::testing {
namespace {

using namespace std::chrono_literals;

Reply json_status(int status, const Json& body) {
  Reply reply = json_reply(body);
  reply.status = status;
  return reply;
}

Json record_of(const LrclibSong& song, int id) {
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
  };
  return {{"id", id},
          {"trackName", song.track},
          {"artistName", song.artist},
          {"albumName", song.album},
          {"duration", song.duration},
          {"instrumental", song.instrumental},
          {"plainLyrics", text_or_null(song.plain)},
          {"syncedLyrics", text_or_null(song.synced)}};
}

}  // namespace

std::string LrclibStandIn::Seen::param(const std::string& name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return {};
}

LrclibStandIn::LrclibStandIn() {
  auto started =
      HttpServer::start(0, [this](const Request& r) { return handle(r); });
  if (!started) {
    throw std::runtime_error("LRCLIB stand-in cannot listen: " +
                             started.error());
  }
  server_ = std::move(started).value();
}

LrclibStandIn::~LrclibStandIn() {
  server_->close();
  // Answers still waiting out a delay end now; the state must outlive them.
  std::unique_lock lock(mutex_);
  stopped_ = true;
  stopping_.notify_all();
  stopping_.wait_for(lock, patience(10s), [this] { return in_flight_ == 0; });
}

std::string LrclibStandIn::base() const {
  return "http://127.0.0.1:" + std::to_string(server_->port());
}

void LrclibStandIn::add(LrclibSong song) {
  std::lock_guard lock(mutex_);
  songs_.push_back(std::move(song));
}

void LrclibStandIn::answer_raw(const std::string& track, int status,
                               std::string body) {
  std::lock_guard lock(mutex_);
  raw_[track] = {status, std::move(body)};
}

void LrclibStandIn::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  delay_ = delay;
}

std::vector<LrclibStandIn::Seen> LrclibStandIn::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

int LrclibStandIn::asked(const std::string& track) const {
  int count = 0;
  for (const Seen& s : seen()) count += s.param("track_name") == track;
  return count;
}

Reply LrclibStandIn::handle(const Request& request) {
  std::unique_lock lock(mutex_);
  Seen seen{request.path, request.query,
            request.header("User-Agent").value_or("")};
  seen_.push_back(seen);
  ++in_flight_;
  stopping_.wait_for(lock, delay_, [this] { return stopped_; });
  --in_flight_;
  stopping_.notify_all();

  if (request.method != "GET" || request.path != "/api/get") {
    return json_status(
        404, {{"code", 404}, {"name", "NotFound"}, {"message", "No route"}});
  }
  const std::string track = seen.param("track_name");
  if (auto raw = raw_.find(track); raw != raw_.end()) {
    Reply reply;
    reply.status = raw->second.first;
    reply.content_type = "application/json";
    reply.body = raw->second.second;
    return reply;
  }
  const std::string duration_text = seen.param("duration");
  char* end = nullptr;
  double duration = std::strtod(duration_text.c_str(), &end);
  if (track.empty() || seen.param("artist_name").empty() ||
      duration_text.empty() || *end != '\0') {
    return json_status(400, {{"code", 400},
                             {"name", "ValidationError"},
                             {"message", "Missing or invalid parameters"}});
  }
  for (size_t i = 0; i < songs_.size(); ++i) {
    const LrclibSong& song = songs_[i];
    if (song.track == track && song.artist == seen.param("artist_name") &&
        song.album == seen.param("album_name") &&
        std::abs(song.duration - duration) <= 2) {
      return json_status(200, record_of(song, static_cast<int>(i) + 1));
    }
  }
  return json_status(404, {{"code", 404},
                           {"name", "TrackNotFound"},
                           {"message", "Failed to find specified track"}});
}

}  // namespace quillmere::testing
