#include "lyrics_routes.h"

#include "bridge.h"
#include "json_members.h"
#include "online_lyrics.h"
#include "settings_store.h"

namespace quillmere {
namespace {

// Every reply has every member, so the page reads one shape.
Json empty_reply(std::string_view message) {
  return {
      {"ok", false},        {"message", message},    {"found", false},
      {"source", "LRCLIB"}, {"instrumental", false}, {"synced", Json::array()},
      {"plain", ""},        {"title", ""},           {"artist", ""}};
}

}  // namespace

Reply lyrics_reply(const SpotifyBridge& bridge, const SettingsStore& store,
                   OnlineLyrics& lyrics) {
  if (!store.online_lyrics()) {
    return json_reply(empty_reply("Online lyrics are off"));
  }
  const Json snapshot = bridge.state();
  const Json& running = member_or_null(snapshot, "running");
  const Json& ad = member_or_null(snapshot, "ad");
  const Json& duration = member_or_null(snapshot, "duration");
  // Without a length the player has no song loaded (its placeholder texts
  // are no song to ask about), and LRCLIB matches songs by their length.
  if (!running.is_boolean() || !running.get<bool>() ||
      (ad.is_boolean() && ad.get<bool>()) || !duration.is_number() ||
      !(duration.get<double>() >= 1)) {
    return json_reply(empty_reply("Nothing is playing"));
  }
  // Lyrics libraries hold songs; an episode is talk, and its show's name is
  // no artist to ask about.
  const Json& episode = member_or_null(snapshot, "episode");
  if (episode.is_boolean() && episode.get<bool>()) {
    return json_reply(empty_reply("Episodes have no online lyrics"));
  }
  Song song{text_of(snapshot, "title"), text_of(snapshot, "artist"),
            text_of(snapshot, "album"), duration.get<double>()};

  LyricsAnswer answer = lyrics.lookup(song);
  Json reply = empty_reply("");
  reply["title"] = song.title;
  reply["artist"] = song.artist;
  if (answer.kind == LyricsAnswer::Kind::kFailed) {
    reply["message"] = "LRCLIB could not be reached";
    return json_reply(reply);
  }
  reply["ok"] = true;
  if (answer.kind == LyricsAnswer::Kind::kNotFound) return json_reply(reply);
  reply["found"] = true;
  const Json found = lyrics_json(answer.lyrics);
  for (const auto& [name, value] : found.items()) reply[name] = value;
  return json_reply(reply);
}

}  // namespace quillmere
