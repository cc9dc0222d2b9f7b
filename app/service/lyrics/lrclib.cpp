/*
 * Turns a song into a request for LRCLIB and the reply into a LyricsAnswer, and converts Lyrics to
 * and from the JSON form that is stored. Nothing is sent here and no state is kept: the request
 * builder and the reply reader meet only in their caller. Lyric text coming in, from a reply or
 * from stored JSON, goes through the tidy functions before it lands in a Lyrics.
 */
#include "lrclib.h"

#include <cmath>
#include <cstdlib>

#include "json_members.h"
#include "text.h"

namespace quillmere {
namespace {

// LRCLIB asks every client to name itself and its version.
constexpr std::string_view kUserAgent = "Quillmere/" QUILLMERE_VERSION;

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// The lines of synced lyrics as plain text, for a reply that has no plain
// text of its own.
std::string plain_of(const std::vector<SyncedLine>& synced) {
  std::string joined;
  for (const SyncedLine& line : synced) {
    // The test looks at the text so far, not at the index, so empty lines at the start add no line
    // break, while one between two texts stays as a blank line.
    if (!joined.empty()) joined.push_back('\n');
    joined.append(line.text);
  }
  return tidy_plain_lyrics(joined);
}

// Times to the millisecond: finer steps mean nothing to the eye, and the
// page compares them with its own position.
double to_millis(double seconds) { return std::round(seconds * 1000) / 1000; }

}  // namespace

std::string lrclib_base_from_environment() {
  const char* base = std::getenv("QUILLMERE_LRCLIB_API");
  if (base == nullptr || *base == '\0') {
    return std::string(kLrclibDefaultBase);
  }
  return without_trailing_slashes(base);
}

HttpRequest lrclib_request(std::string_view base, const Song& song) {
  HttpRequest request;
  // A base passed in directly may still end in a slash, which would give the path two.
  request.url = without_trailing_slashes(std::string(base)) +
                "/api/get?track_name=" + url_encode(song.title) +
                "&artist_name=" + url_encode(song.artist) +
                "&album_name=" + url_encode(song.album);
  // An unknown length is left out of the query rather than sent as 0.
  if (song.duration > 0) {
    request.url += "&duration=" + std::to_string(song.duration);
  }
  request.headers = {{"User-Agent", std::string(kUserAgent)},
                     {"Accept", "application/json"}};
  request.limit = kLrclibLimit;
  return request;
}

LyricsAnswer read_lrclib_reply(const HttpResponse& response) {
  if (response.status == 0) {
    return LyricsAnswer::failed(response.error.empty() ? "no answer"
                                                       : response.error);
  }
  if (response.status == 404) return LyricsAnswer::not_found();
  if (response.status != 200) {
    return LyricsAnswer::failed("answered with status " +
                                std::to_string(response.status));
  }
  // Checked before repair and parsing, so an oversized body costs no more work. Exactly 1048576
  // bytes still pass.
  if (response.body.size() > kMaxLrclibBody) {
    return LyricsAnswer::failed(
        "answer of " + std::to_string(response.body.size()) + " bytes refused");
  }
  // Broken UTF-8 is repaired rather than refused: the rest of the lyrics
  // are usually fine.
  auto parsed = parse_json(sanitize_utf8(response.body));
  if (!parsed) return LyricsAnswer::failed("answer is not JSON");
  const Json& body = *parsed;
  if (!body.is_object()) return LyricsAnswer::failed("answer is no object");

  Lyrics lyrics;
  const Json& instrumental = member_or_null(body, "instrumental");
  lyrics.instrumental = instrumental.is_boolean() && instrumental.get<bool>();
  // The instrumental mark wins over any text in the reply: both lyrics members stay empty.
  if (lyrics.instrumental) return LyricsAnswer::found(std::move(lyrics));
  lyrics.synced = parse_synced_lyrics(text_of(body, "syncedLyrics"));
  lyrics.plain = tidy_plain_lyrics(text_of(body, "plainLyrics"));
  if (lyrics.plain.empty()) lyrics.plain = plain_of(lyrics.synced);
  // Tested after the fallback, so empty here means that neither form has visible text. A reply
  // whose synced lyrics are just "[00:10.00]" gives one line with no text, and so counts as not
  // found.
  if (lyrics.plain.empty()) return LyricsAnswer::not_found();
  return LyricsAnswer::found(std::move(lyrics));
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
