#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_client.h"
#include "json_text.h"
#include "lyric_text.h"

namespace quillmere {

inline constexpr std::string_view kLrclibDefaultBase = "https://lrclib.net";
inline constexpr std::chrono::milliseconds kLrclibLimit{5000};
// A song's lyrics are a few kilobytes; an answer past this is refused whole.
inline constexpr size_t kMaxLrclibBody = 1024 * 1024;

// The song a lookup is for, as the player names it.
struct Song {
  std::string title;
  std::string artist;
  std::string album;
  double duration = 0;  // seconds; 0 when the player gives no length
  bool operator==(const Song&) const = default;
};

struct Lyrics {
  bool instrumental = false;
  std::vector<SyncedLine> synced;  // in time order; may be empty
  std::string plain;               // lines joined by "\n"
  bool operator==(const Lyrics&) const = default;
};

// What LRCLIB said about one song.
struct LyricsAnswer {
  enum class Kind {
    kFound,
    kNotFound,  // it has no lyrics for this song: worth remembering
    kFailed,    // no usable answer (no reply, too slow, an error, garbage)
  };
  Kind kind = Kind::kFailed;
  Lyrics lyrics;       // kFound only
  std::string reason;  // kFailed: why, for the log

  static LyricsAnswer found(Lyrics lyrics) {
    return {Kind::kFound, std::move(lyrics), {}};
  }
  static LyricsAnswer not_found() { return {Kind::kNotFound, {}, {}}; }
  static LyricsAnswer failed(std::string reason) {
    return {Kind::kFailed, {}, std::move(reason)};
  }
};

// QUILLMERE_LRCLIB_API when set and not empty, else LRCLIB's own address;
// without a trailing slash.
std::string lrclib_base_from_environment();

// Whether a lookup by names sends the album: LRCLIB then needs it equal.
enum class AlbumInQuery { kSent, kLeftOut };

// GET <base>/api/get with the song's names and length (with its decimals:
// LRCLIB allows two seconds either way, and rounding would eat into them),
// our User-Agent and the time limit.
HttpRequest lrclib_request(std::string_view base, const Song& song,
                           AlbumInQuery album = AlbumInQuery::kSent);

// GET <base>/api/search with the song's title and artist search words
// (title_search_words, artist_search_words; no album, no length: the rows
// say theirs).
HttpRequest lrclib_search_request(std::string_view base, const Song& song);

// GET <base>/api/search?q=: LRCLIB's free-text search over titles, artists
// and albums, as a person types it.
HttpRequest lrclib_query_request(std::string_view base, std::string_view query);

// GET <base>/api/get/<id>: one record by LRCLIB's own number.
HttpRequest lrclib_record_request(std::string_view base, long long id);

// Reads LRCLIB's reply: 404 is "not found"; a 200 whose JSON object holds
// neither lyrics nor the instrumental mark is one too. Everything else, and
// a body past kMaxLrclibBody, is a failure. Text is repaired, never trusted.
LyricsAnswer read_lrclib_reply(const HttpResponse& response);

// Reads LRCLIB's search rows (a JSON array) and takes only a row of this
// very recording: its title and artist match keys (title_match_key,
// artist_match_key) equal to `song`'s, its length within two seconds. Among
// those, synced lyrics before plain ones, then the closest length. No such row
// is "not found"; anything but an array is a failure.
LyricsAnswer read_lrclib_search_reply(const HttpResponse& response,
                                      const Song& song);

// One row of a search as a person chooses among them: what it names and
// the lyrics it holds (already read as hostile text).
struct LrclibRecord {
  long long id = 0;
  std::string title;
  std::string artist;
  std::string album;
  double duration = 0;  // seconds; 0 when the row gives none
  LyricsAnswer answer;  // found, or not found for a row without lyrics
};

// LRCLIB searches answer at most this many rows; more are not read.
inline constexpr size_t kMaxLrclibRows = 20;

// The rows of a search reply in LRCLIB's order, each with a positive id;
// anything but an array, or no answer, is nothing.
std::optional<std::vector<LrclibRecord>> read_lrclib_rows(
    const HttpResponse& response);

// One record (the reply of lrclib_record_request), or nothing.
std::optional<LrclibRecord> read_lrclib_record(const HttpResponse& response);

// Lyrics as the page and the cache read them: `instrumental`, `synced` as
// [{time, text}] and `plain`.
Json lyrics_json(const Lyrics& lyrics);

// The same members read back, each checked and tidied again: what a file
// on disk holds is outside input too. Nothing when they are not there.
std::optional<Lyrics> lyrics_from_json(const Json& json);

}  // namespace quillmere
