/*
 * Plays the lyrics server for the tests: it keeps songs in memory and answers HTTP requests with
 * JSON records, search rows or errors. Requests arrive in handle, which logs them, waits out the
 * set delay and then picks the route. Names are compared only after both sides went through
 * lrclib_fold. A song's id is its place in songs_ plus one, so songs are only ever appended. The
 * test's thread and the server's share the songs, raw answers, delay and log under mutex_, and the
 * destructor waits for in_flight_ to reach zero before the members go.
 */
#include "lrclib_standin.h"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <sstream>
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

// LRCLIB answers a search with at most this many rows.
constexpr size_t kSearchRows = 20;

Reply track_not_found() {
  return json_status(404, {{"code", 404},
                           {"name", "TrackNotFound"},
                           {"message", "Failed to find specified track"}});
}

Reply validation_error() {
  return json_status(400, {{"code", 400},
                           {"name", "ValidationError"},
                           {"message", "Missing or invalid parameters"}});
}

std::vector<std::string> words_of(const std::string& folded) {
  std::vector<std::string> words;
  std::istringstream in(folded);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool has_word(const std::vector<std::string>& words, const std::string& word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The words of `wanted` stand in `held` one after the other, as a phrase
// of a full-text index does.
bool holds_phrase(const std::string& held, const std::string& wanted) {
  std::vector<std::string> have = words_of(held);
  std::vector<std::string> want = words_of(wanted);
  // For an empty phrase std::search returns the beginning of `have`, which is also its end when
  // `have` is empty, and the phrase would then count as missing.
  if (want.empty()) return true;
  // Whole words are compared: "copper sky" is found in "the copper sky" but not in "copper
  // skyline".
  return std::search(have.begin(), have.end(), want.begin(), want.end()) !=
         have.end();
}

// The columns of LRCLIB's search index: the folded track, artist and album.
struct Columns {
  std::vector<std::string> track, artist, album;
  explicit Columns(const LrclibSong& song)
      : track(words_of(lrclib_fold(song.track))),
        artist(words_of(lrclib_fold(song.artist))),
        album(words_of(lrclib_fold(song.album))) {}
  bool any(const std::string& word) const {
    return has_word(track, word) || has_word(artist, word) ||
           has_word(album, word);
  }
};

// LRCLIB's search with track_name: the track name as a phrase of the
// track column and, with artist_name, its words unquoted after the artist
// column's filter, which binds only the first of them: the first word in
// the artist column, the others in any column. With only q, every word of
// it in any column.
bool search_matches(const LrclibSong& song, const std::string& track,
                    const std::string& artist, const std::string& album,
                    const std::string& q) {
  const Columns columns(song);
  // All the arguments arrive folded, so a track name of punctuation alone counts as absent.
  // Without a track the artist and album are ignored; with one, q is.
  if (track.empty()) {
    for (const std::string& word : words_of(q)) {
      if (!columns.any(word)) return false;
    }
    return true;
  }
  if (!holds_phrase(lrclib_fold(song.track), track)) return false;
  if (!album.empty() && !holds_phrase(lrclib_fold(song.album), album)) {
    return false;
  }
  std::vector<std::string> words = words_of(artist);
  for (size_t i = 0; i < words.size(); ++i) {
    // For the artist "ferns foxes", "ferns" must be in the artist column while "foxes" may also
    // come from the track or album. An empty artist has no words and filters nothing.
    if (i == 0 ? !has_word(columns.artist, words[i]) : !columns.any(words[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string lrclib_fold(const std::string& name) {
  // One character at a time: its compatibility decomposition, marks left
  // out, lower case; apostrophes gone, punctuation and symbols a space.
  std::string out;
  // Runs of blanks collapse through this flag: "Pt. - 2" becomes "pt 2".
  bool space = true;  // at the start, or after a space: no second one
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  utf8proc_ssize_t at = 0;
  const auto size = static_cast<utf8proc_ssize_t>(name.size());
  while (at < size) {
    utf8proc_int32_t code = 0;
    utf8proc_ssize_t n = utf8proc_iterate(bytes + at, size - at, &code);
    // A byte that starts no valid character is skipped alone, so the loop moves on and picks up
    // again at the next good one.
    if (n <= 0) {
      ++at;
      continue;
    }
    at += n;
    utf8proc_int32_t parts[18];
    int last_boundclass = 0;
    utf8proc_ssize_t count = utf8proc_decompose_char(
        code, parts, 18,
        static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT),
        &last_boundclass);
    // The count can be larger than the array when the parts do not fit, and reading that many
    // would run past its end.
    if (count < 0 || count > 18) continue;
    for (utf8proc_ssize_t i = 0; i < count; ++i) {
      utf8proc_int32_t c = parts[i];
      const char* category = utf8proc_category_string(c);
      // The decomposition turns an accented e into a plain e and a combining mark of category Mn;
      // dropping the mark leaves "e".
      if (category[0] == 'M') continue;
      // This has to come before the blank test: apostrophes are punctuation too, and "Don't" would
      // become "don t" instead of "dont".
      if (c == '\'' || c == 0x2019 || c == 0x2018 || c == 0x2BC) continue;
      // Symbols count as blank only within ASCII, so "+" separates words while a euro sign is
      // kept. Tab and line breaks are control characters by category and have to be named.
      bool blank = category[0] == 'P' || category[0] == 'Z' ||
                   (c < 0x80 && category[0] == 'S') || c == '\t' || c == '\n' ||
                   c == '\r';
      if (blank) {
        if (!space) out.push_back(' ');
        space = true;
        continue;
      }
      utf8proc_uint8_t encoded[4];
      auto length = utf8proc_encode_char(utf8proc_tolower(c), encoded);
      out.append(reinterpret_cast<const char*>(encoded),
                 static_cast<size_t>(length));
      space = false;
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

Reply LrclibStandIn::record_by_id(const std::string& id_text) {
  char* end = nullptr;
  long id = std::strtol(id_text.c_str(), &end, 10);
  // strtol stops at the first character it cannot use, so "12x" leaves end on the x and is
  // refused. The range check keeps the index below valid: id 1 is songs_[0].
  if (id_text.empty() || *end != '\0' || id < 1 ||
      static_cast<size_t>(id) > songs_.size()) {
    return track_not_found();
  }
  return json_status(200, record_of(songs_[static_cast<size_t>(id) - 1],
                                    static_cast<int>(id)));
}

// The first parameter of that name wins. An absent one reads the same as an empty one, so a caller
// that must tell them apart looks at query itself.
std::string LrclibStandIn::Seen::param(const std::string& name) const {
  for (const auto& [k, v] : query) {
    if (k == name) return v;
  }
  return {};
}

LrclibStandIn::LrclibStandIn() {
  // The server starts in the body, once the other members exist, because handle uses them from the
  // first request on. Port 0 leaves the choice to the system, and base() asks the server for the
  // real number.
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
  // Set under the lock, so a handler about to wait cannot miss it. The wait below is bounded, so a
  // stuck handler cannot hang the test run.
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
  // The key is the name as written, not folded, so the request must spell the track the same way.
  // A second answer for the same track replaces the first.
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
  const std::string folded = lrclib_fold(track);
  // This counts gets and searches alike, but a lookup by id or a search with only q carries no
  // track_name and does not count for a named track.
  for (const Seen& s : seen()) {
    count += lrclib_fold(s.param("track_name")) == folded;
  }
  return count;
}

Reply LrclibStandIn::handle(const Request& request) {
  std::unique_lock lock(mutex_);
  Seen seen{request.path, request.query,
            request.header("User-Agent").value_or("")};
  // Logged before the delay, so a test can see that a request has arrived while its answer is
  // still held back.
  seen_.push_back(seen);
  ++in_flight_;
  // Waiting releases mutex_, so other requests, seen() and set_delay() go on meanwhile.
  stopping_.wait_for(lock, delay_, [this] { return stopped_; });
  --in_flight_;
  stopping_.notify_all();

  if (request.method == "GET" && request.path.starts_with("/api/get/")) {
    return record_by_id(request.path.substr(std::string("/api/get/").size()));
  }
  if (request.method != "GET" ||
      (request.path != "/api/get" && request.path != "/api/search")) {
    return json_status(
        404, {{"code", 404}, {"name", "NotFound"}, {"message", "No route"}});
  }
  const std::string track = seen.param("track_name");
  // A raw answer stands for the song's record; a search still lists rows.
  if (auto raw = raw_.find(track);
      raw != raw_.end() && request.path == "/api/get") {
    Reply reply;
    reply.status = raw->second.first;
    reply.content_type = "application/json";
    reply.body = raw->second.second;
    return reply;
  }
  const std::string artist = seen.param("artist_name");
  if (request.path == "/api/search") {
    const std::string q = lrclib_fold(seen.param("q"));
    const std::string folded_track = lrclib_fold(track);
    Json rows = Json::array();
    // Neither a track name nor q: LRCLIB answers an empty list.
    if (folded_track.empty() && q.empty()) return json_status(200, rows);
    for (size_t i = 0; i < songs_.size() && rows.size() < kSearchRows; ++i) {
      if (search_matches(songs_[i], folded_track, lrclib_fold(artist),
                         lrclib_fold(seen.param("album_name")), q)) {
        rows.push_back(record_of(songs_[i], static_cast<int>(i) + 1));
      }
    }
    return json_status(200, rows);
  }
  const std::string duration_text = seen.param("duration");
  char* end = nullptr;
  double duration = std::strtod(duration_text.c_str(), &end);
  // A length such as "200s" leaves end on the s and is refused like a missing one.
  if (track.empty() || artist.empty() || duration_text.empty() ||
      *end != '\0') {
    return validation_error();
  }
  // An album_name sent empty still counts as sent, and then matches only songs whose folded album
  // is empty too.
  bool album_sent = false;
  for (const auto& [name, value] : seen.query)
    album_sent |= name == "album_name";
  // The first song added wins when several match. Lengths of 215.1 and 213.4 are 1.7 apart and
  // match; exactly 2 still does.
  for (size_t i = 0; i < songs_.size(); ++i) {
    const LrclibSong& song = songs_[i];
    if (lrclib_fold(song.track) == lrclib_fold(track) &&
        lrclib_fold(song.artist) == lrclib_fold(artist) &&
        (!album_sent ||
         lrclib_fold(song.album) == lrclib_fold(seen.param("album_name"))) &&
        std::abs(song.duration - duration) <= 2) {
      return json_status(200, record_of(song, static_cast<int>(i) + 1));
    }
  }
  return track_not_found();
}

}  // namespace quillmere::testing
