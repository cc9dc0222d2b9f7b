#include "lyrics_routes.h"

#include "json_members.h"
#include "settings_store.h"
#include "song_lyrics.h"
#include "spotify_bridge.h"

namespace quillmere {
namespace {

constexpr std::string_view kLrclibName = "LRCLIB";
constexpr std::string_view kLyricsFolderName = "Lyrics folder";

// Every reply has every member, so the page reads one shape.
Json empty_reply(std::string_view message) {
  return {{"ok", false},
          {"message", message},
          {"found", false},
          {"source", kLrclibName},
          {"instrumental", false},
          {"synced", Json::array()},
          {"plain", ""},
          {"title", ""},
          {"artist", ""},
          {"chosen", ""},
          {"offset", 0}};
}

// Why there is no song to find lyrics for, or nothing.
std::optional<std::string_view> no_song_reason(const Json& snapshot) {
  const Json& running = member_or_null(snapshot, "running");
  const Json& ad = member_or_null(snapshot, "ad");
  const Json& duration = member_or_null(snapshot, "duration");
  // Without a length the player has no song loaded (its placeholder texts
  // are no song to ask about), and LRCLIB matches songs by their length.
  if (!running.is_boolean() || !running.get<bool>() ||
      (ad.is_boolean() && ad.get<bool>()) || !duration.is_number() ||
      !(duration.get<double>() >= 1)) {
    return "Nothing is playing";
  }
  // Lyrics are for songs; an episode is talk, and its show's name is no
  // artist to look for.
  const Json& episode = member_or_null(snapshot, "episode");
  if (episode.is_boolean() && episode.get<bool>()) {
    return "Episodes have no online lyrics";
  }
  return std::nullopt;
}

Json sourced_reply(const Song& song, const SourcedLyrics& sourced) {
  Json reply = empty_reply("");
  reply["title"] = song.title;
  reply["artist"] = song.artist;
  reply["offset"] = sourced.offset_ms / 1000.0;
  if (sourced.source == LyricsSource::kLyricsFolder) {
    reply["source"] = kLyricsFolderName;
  }
  if (sourced.source == LyricsSource::kNone) {
    reply["message"] = "Online lyrics are off";
    return reply;
  }
  if (sourced.source == LyricsSource::kChosen) reply["chosen"] = "lrclib";
  if (sourced.source == LyricsSource::kNoneChosen) reply["chosen"] = "none";
  const LyricsAnswer& answer = sourced.answer;
  if (answer.kind == LyricsAnswer::Kind::kFailed) {
    reply["message"] = "LRCLIB could not be reached";
    return reply;
  }
  reply["ok"] = true;
  if (answer.kind == LyricsAnswer::Kind::kNotFound) return reply;
  reply["found"] = true;
  const Json found = lyrics_json(answer.lyrics);
  for (const auto& [name, value] : found.items()) reply[name] = value;
  return reply;
}

}  // namespace

Reply lyrics_reply(const SpotifyBridge& bridge, const SettingsStore& store,
                   SongLyrics& lyrics) {
  const Json snapshot = bridge.state();
  if (auto reason = no_song_reason(snapshot)) {
    return json_reply(empty_reply(*reason));
  }
  Song song{text_of(snapshot, "title"), text_of(snapshot, "artist"),
            text_of(snapshot, "album"),
            member_or_null(snapshot, "duration").get<double>()};
  const OnlineConsent consent =
      store.online_lyrics() ? OnlineConsent::kOn : OnlineConsent::kOff;
  return json_reply(sourced_reply(song, lyrics.lookup(song, consent)));
}

}  // namespace quillmere
