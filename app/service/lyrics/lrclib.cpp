#include "lrclib.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "json_members.h"
#include "song_names.h"
#include "text.h"

namespace quillmere {
namespace {

// LRCLIB asks every client to name itself and its version.
constexpr std::string_view kUserAgent = "Quillmere/" QUILLMERE_VERSION;

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// Times to the millisecond: finer steps mean nothing to the eye, and the
// page compares them with its own position.
double to_millis(double seconds) { return std::round(seconds * 1000) / 1000; }

// LRCLIB allows this much between a record's length and the one asked for.
constexpr double kLengthTolerance = 2.0;

// Seconds with up to three decimals and a point, whatever the locale.
std::string seconds_text(double seconds) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, to_millis(seconds),
                                 std::chars_format::fixed, 3);
  if (ec != std::errc()) return "0";
  std::string text(buf, end);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

HttpRequest lrclib_get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = {{"User-Agent", std::string(kUserAgent)},
                     {"Accept", "application/json"}};
  request.limit = kLrclibLimit;
  return request;
}

// The failure for a reply that is no answer at all, or nothing.
std::optional<LyricsAnswer> transport_failure(const HttpResponse& response) {
  if (response.status == 0) {
    return LyricsAnswer::failed(response.error.empty() ? "no answer"
                                                       : response.error);
  }
  if (response.status != 200 && response.status != 404) {
    return LyricsAnswer::failed("answered with status " +
                                std::to_string(response.status));
  }
  if (response.body.size() > kMaxLrclibBody) {
    return LyricsAnswer::failed(
        "answer of " + std::to_string(response.body.size()) + " bytes refused");
  }
  return std::nullopt;
}

// One record's lyrics; "not found" when it holds neither lyrics nor the
// instrumental mark.
LyricsAnswer answer_of_record(const Json& record) {
  Lyrics lyrics;
  const Json& instrumental = member_or_null(record, "instrumental");
  lyrics.instrumental = instrumental.is_boolean() && instrumental.get<bool>();
  if (lyrics.instrumental) return LyricsAnswer::found(std::move(lyrics));
  lyrics.synced = parse_synced_lyrics(text_of(record, "syncedLyrics"));
  lyrics.plain = tidy_plain_lyrics(text_of(record, "plainLyrics"));
  if (lyrics.plain.empty()) lyrics.plain = plain_of_synced(lyrics.synced);
  if (lyrics.plain.empty()) return LyricsAnswer::not_found();
  return LyricsAnswer::found(std::move(lyrics));
}

// A record as a person chooses it; nothing without a usable id.
std::optional<LrclibRecord> record_of(const Json& row) {
  if (!row.is_object()) return std::nullopt;
  const Json& id = member_or_null(row, "id");
  if (!id.is_number_integer() || id.get<long long>() <= 0) return std::nullopt;
  LrclibRecord record;
  record.id = id.get<long long>();
  record.title = tidy_lyric_line(text_of(row, "trackName"));
  record.artist = tidy_lyric_line(text_of(row, "artistName"));
  record.album = tidy_lyric_line(text_of(row, "albumName"));
  const Json& length = member_or_null(row, "duration");
  if (length.is_number() && length.get<double>() > 0 &&
      length.get<double>() <= kMaxLyricTime) {
    record.duration = length.get<double>();
  }
  record.answer = answer_of_record(row);
  return record;
}

}  // namespace

std::string lrclib_base_from_environment() {
  const char* base = std::getenv("QUILLMERE_LRCLIB_API");
  if (base == nullptr || *base == '\0') {
    return std::string(kLrclibDefaultBase);
  }
  return without_trailing_slashes(base);
}

HttpRequest lrclib_request(std::string_view base, const Song& song,
                           AlbumInQuery album) {
  std::string url = without_trailing_slashes(std::string(base)) +
                    "/api/get?track_name=" + url_encode(song.title) +
                    "&artist_name=" + url_encode(song.artist);
  if (album == AlbumInQuery::kSent) {
    url += "&album_name=" + url_encode(song.album);
  }
  if (song.duration > 0) url += "&duration=" + seconds_text(song.duration);
  return lrclib_get(std::move(url));
}

HttpRequest lrclib_search_request(std::string_view base, const Song& song) {
  // LRCLIB finds the title as a phrase of the stored one and the artist's
  // words anywhere in the row, so the search asks only for what every way
  // of writing the names shares; the rows are then compared in full.
  return lrclib_get(
      without_trailing_slashes(std::string(base)) +
      "/api/search?track_name=" + url_encode(title_search_words(song.title)) +
      "&artist_name=" + url_encode(artist_search_words(song.artist)));
}

HttpRequest lrclib_query_request(std::string_view base,
                                 std::string_view query) {
  return lrclib_get(without_trailing_slashes(std::string(base)) +
                    "/api/search?q=" + url_encode(query));
}

HttpRequest lrclib_record_request(std::string_view base, long long id) {
  return lrclib_get(without_trailing_slashes(std::string(base)) + "/api/get/" +
                    std::to_string(id));
}

std::optional<std::vector<LrclibRecord>> read_lrclib_rows(
    const HttpResponse& response) {
  if (transport_failure(response) || response.status != 200) {
    return std::nullopt;
  }
  auto parsed = parse_json(sanitize_utf8(response.body));
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<LrclibRecord> rows;
  for (const Json& row : *parsed) {
    if (rows.size() >= kMaxLrclibRows) break;
    if (auto record = record_of(row)) rows.push_back(std::move(*record));
  }
  return rows;
}

std::optional<LrclibRecord> read_lrclib_record(const HttpResponse& response) {
  if (transport_failure(response) || response.status != 200) {
    return std::nullopt;
  }
  auto parsed = parse_json(sanitize_utf8(response.body));
  if (!parsed) return std::nullopt;
  return record_of(*parsed);
}

LyricsAnswer read_lrclib_reply(const HttpResponse& response) {
  if (auto failure = transport_failure(response)) return *failure;
  if (response.status == 404) return LyricsAnswer::not_found();
  // Broken UTF-8 is repaired rather than refused: the rest of the lyrics
  // are usually fine.
  auto parsed = parse_json(sanitize_utf8(response.body));
  if (!parsed) return LyricsAnswer::failed("answer is not JSON");
  if (!parsed->is_object()) return LyricsAnswer::failed("answer is no object");
  return answer_of_record(*parsed);
}

LyricsAnswer read_lrclib_search_reply(const HttpResponse& response,
                                      const Song& song) {
  if (auto failure = transport_failure(response)) return *failure;
  if (response.status == 404) return LyricsAnswer::not_found();
  auto parsed = parse_json(sanitize_utf8(response.body));
  if (!parsed) return LyricsAnswer::failed("answer is not JSON");
  if (!parsed->is_array()) return LyricsAnswer::failed("answer is no list");

  const std::string title = title_match_key(song.title);
  const std::string artist = artist_match_key(song.artist);
  std::optional<LyricsAnswer> best;
  bool best_synced = false;
  double best_gap = 0;
  for (const Json& row : *parsed) {
    if (!row.is_object()) continue;
    const Json& length = member_or_null(row, "duration");
    if (!length.is_number()) continue;
    // A radio edit, a live take or another recording of the same title has
    // lyrics that run out of time with the music: only this length counts.
    double gap = std::abs(length.get<double>() - song.duration);
    if (!(gap <= kLengthTolerance)) continue;
    if (title_match_key(text_of(row, "trackName")) != title ||
        artist_match_key(text_of(row, "artistName")) != artist) {
      continue;
    }
    LyricsAnswer answer = answer_of_record(row);
    if (answer.kind != LyricsAnswer::Kind::kFound) continue;
    bool synced = !answer.lyrics.synced.empty();
    if (best &&
        (best_synced > synced || (best_synced == synced && best_gap <= gap))) {
      continue;
    }
    best = std::move(answer);
    best_synced = synced;
    best_gap = gap;
  }
  if (!best) return LyricsAnswer::not_found();
  return std::move(*best);
}

Json lyrics_json(const Lyrics& lyrics) {
  Json synced = Json::array();
  for (const SyncedLine& line : lyrics.synced) {
    // Rounding never reverses two times, so the list still passes the order check in
    // lyrics_from_json.
    synced.push_back({{"time", to_millis(line.time)}, {"text", line.text}});
  }
  return {{"instrumental", lyrics.instrumental},
          {"synced", std::move(synced)},
          {"plain", lyrics.plain}};
}

std::optional<Lyrics> lyrics_from_json(const Json& json) {
  const Json& instrumental = member_or_null(json, "instrumental");
  const Json& plain = member_or_null(json, "plain");
  const Json* synced = array_member(&json, "synced");
  if (!instrumental.is_boolean() || !plain.is_string() || synced == nullptr) {
    return std::nullopt;
  }
  Lyrics lyrics;
  lyrics.instrumental = instrumental.get<bool>();
  lyrics.plain = tidy_plain_lyrics(plain.get<std::string>());
  double previous = 0;
  for (const Json& line : *synced) {
    // Lines past the limit are not even checked, so a bad one there does not spoil the rest.
    if (lyrics.synced.size() >= kMaxLyricLines) break;
    const Json& time = member_or_null(line, "time");
    const Json& text = member_or_null(line, "text");
    if (!time.is_number() || !text.is_string()) return std::nullopt;
    double seconds = time.get<double>();
    // Starting from 0, this also refuses negative times. Equal times pass, as two lines may share
    // one: 0, 5, 5 is fine, but 5, 4.9 voids the whole entry instead of dropping a line.
    if (!std::isfinite(seconds) || seconds < previous ||
        seconds > kMaxLyricTime) {
      return std::nullopt;
    }
    previous = seconds;
    lyrics.synced.push_back(
        {seconds, tidy_lyric_line(text.get<std::string>())});
  }
  return lyrics;
}

}  // namespace quillmere
