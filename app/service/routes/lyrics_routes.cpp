#include "lyrics_routes.h"

#include <optional>

#include "bridge.h"
#include "json_members.h"
#include "lyric_fixes.h"
#include "lyrics_cache.h"
#include "online_lyrics.h"
#include "settings_store.h"

namespace quillmere {
namespace {

// Every reply has every member, so the page reads one shape.
Json empty_reply(std::string_view message) {
  return {{"ok", false},
          {"message", message},
          {"found", false},
          {"source", "LRCLIB"},
          {"instrumental", false},
          {"synced", Json::array()},
          {"plain", ""},
          {"title", ""},
          {"artist", ""},
          {"chosen", ""},
          {"offset", 0}};
}

// The song the player plays now, or why there is none to ask about.
Result<Song> playing_song(const SpotifyBridge& bridge) {
  const Json snapshot = bridge.state();
  const Json& running = member_or_null(snapshot, "running");
  const Json& ad = member_or_null(snapshot, "ad");
  const Json& duration = member_or_null(snapshot, "duration");
  // Without a length the player has no song loaded (its placeholder texts
  // are no song to ask about), and LRCLIB matches songs by their length.
  if (!running.is_boolean() || !running.get<bool>() ||
      (ad.is_boolean() && ad.get<bool>()) || !duration.is_number() ||
      !(duration.get<double>() >= 1)) {
    return failure("Nothing is playing");
  }
  // Lyrics libraries hold songs; an episode is talk, and its show's name is
  // no artist to ask about.
  const Json& episode = member_or_null(snapshot, "episode");
  if (episode.is_boolean() && episode.get<bool>()) {
    return failure("Episodes have no online lyrics");
  }
  return Song{text_of(snapshot, "title"), text_of(snapshot, "artist"),
              text_of(snapshot, "album"), duration.get<double>()};
}

void put_lyrics(Json& reply, const Lyrics& lyrics) {
  reply["ok"] = true;
  reply["found"] = true;
  const Json found = lyrics_json(lyrics);
  for (const auto& [name, value] : found.items()) reply[name] = value;
}

// The person's own choice, which wins over every other source.
std::optional<Json> chosen_reply(Json reply, const LyricsChoice& choice) {
  if (choice.kind == LyricsChoice::Kind::kNone) {
    reply["ok"] = true;
    reply["chosen"] = "none";
    return reply;
  }
  if (choice.kind != LyricsChoice::Kind::kChosen) return std::nullopt;
  put_lyrics(reply, choice.lyrics);
  reply["chosen"] = "lrclib";
  return reply;
}

}  // namespace

Reply lyrics_reply(const SpotifyBridge& bridge, const SettingsStore& store,
                   OnlineLyrics& lyrics, const LyricFixes& fixes) {
  auto song = playing_song(bridge);
  if (!song) return json_reply(empty_reply(song.error()));
  Json reply = empty_reply("");
  reply["title"] = song->title;
  reply["artist"] = song->artist;
  const SongFixes fixed = fixes.find(lyrics_song_key(*song));
  reply["offset"] = fixed.offset_ms / 1000.0;
  if (auto chosen = chosen_reply(reply, fixed.choice)) {
    return json_reply(*chosen);
  }
  if (!store.online_lyrics()) {
    reply["message"] = "Online lyrics are off";
    return json_reply(reply);
  }
  LyricsAnswer answer = lyrics.lookup(*song);
  if (answer.kind == LyricsAnswer::Kind::kFailed) {
    reply["message"] = "LRCLIB could not be reached";
    return json_reply(reply);
  }
  reply["ok"] = true;
  if (answer.kind == LyricsAnswer::Kind::kNotFound) return json_reply(reply);
  put_lyrics(reply, answer.lyrics);
  return json_reply(reply);
}

}  // namespace quillmere
