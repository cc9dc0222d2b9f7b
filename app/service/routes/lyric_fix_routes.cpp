/*
 * Turns the person's JSON bodies into lyric fixes and LRCLIB searches. The offset and choose
 * replies first build a key from the body's song, then check their own value, and write to
 * LyricFixes only after that, so a refused body stores nothing. A search writes no fix: it hands
 * out row ids, and a later choose call sends one back to have its lyrics fetched and kept.
 */
#include "lyric_fix_routes.h"

#include <cmath>
#include <optional>

#include "json_members.h"
#include "lrclib_chooser.h"
#include "lyric_fixes.h"
#include "lyrics_cache.h"

namespace quillmere {
namespace {

// Names longer than this are no song's.
constexpr size_t kMaxNameBytes = 2048;

std::optional<std::string> name_of(const Json& song, std::string_view member) {
  const Json& name = member_or_null(song, member);
  // The type check must come first, since get_ref needs a string; the reference measures the name
  // without copying it.
  if (!name.is_string() ||
      name.get_ref<const std::string&>().size() > kMaxNameBytes) {
    return std::nullopt;
  }
  return name.get<std::string>();
}

// The song's key, as the lyrics route computes it from the player's names.
std::optional<std::string> song_key_of(const Json& body) {
  const Json* song = object_member(body, "song");
  if (song == nullptr || !song->is_object()) return std::nullopt;
  auto title = name_of(*song, "title");
  auto artist = name_of(*song, "artist");
  auto album = name_of(*song, "album");
  const Json& duration = member_or_null(*song, "duration");
  // Artist and album may be empty but must be strings; the title needs text. Both ends of 1 to
  // 86400 seconds are allowed, and the negated comparison also turns NaN away.
  if (!title || title->empty() || !artist || !album || !duration.is_number() ||
      !(duration.get<double>() >= 1 && duration.get<double>() <= 86400)) {
    return std::nullopt;
  }
  return lyrics_song_key({*title, *artist, *album, duration.get<double>()});
}

Json row_json(const LrclibRecord& row) {
  // Without found lyrics, synced and instrumental are both false, whatever the record's lyrics
  // hold.
  const bool found = row.answer.kind == LyricsAnswer::Kind::kFound;
  return {{"id", row.id},
          {"title", row.title},
          {"artist", row.artist},
          {"album", row.album},
          {"duration", row.duration},
          {"synced", found && !row.answer.lyrics.synced.empty()},
          {"instrumental", found && row.answer.lyrics.instrumental},
          {"found", found}};
}

// The choice a body asks for; the LRCLIB text is fetched by the caller.
std::optional<LyricsChoice::Kind> kind_of(const Json& body) {
  const std::string choice = text_of(body, "choice");
  if (choice == "lrclib") return LyricsChoice::Kind::kChosen;
  if (choice == "none") return LyricsChoice::Kind::kNone;
  if (choice == "automatic") return LyricsChoice::Kind::kAutomatic;
  return std::nullopt;
}

Json ok_reply() { return {{"ok", true}, {"message", ""}}; }

}  // namespace

Reply lyrics_offset_reply(LyricFixes& fixes, const Json& body) {
  auto key = song_key_of(body);
  if (!key) return refusal("Invalid song");
  const Json& offset = member_or_null(body, "offset");
  // NAN stands for a missing or non-number offset, so the isfinite test below refuses it too.
  const double seconds = offset.is_number() ? offset.get<double>() : NAN;
  if (!std::isfinite(seconds) || std::abs(seconds) > 30) {
    return refusal("Invalid offset");
  }
  const double ms = seconds * 1000;
  // Whole milliseconds only, with room for binary rounding: 1.5 gives 1500 and passes, 0.0005
  // gives 0.5, which is 0.5 from its rounded value, and is refused.
  if (std::abs(ms - std::round(ms)) > 1e-6) return refusal("Invalid offset");
  if (auto kept = fixes.set_offset(*key, static_cast<int>(std::lround(ms)));
      !kept) {
    return refusal(kept.error());
  }
  Json reply = ok_reply();
  // Read back from the fixes, not echoed from the body; dividing by 1000.0 keeps the fraction, so
  // 1500 becomes 1.5.
  reply["offset"] = fixes.find(*key).offset_ms / 1000.0;
  return json_reply(reply);
}

Reply lyrics_search_reply(LrclibChooser& chooser, const Json& body) {
  const Json& query = member_or_null(body, "q");
  if (!query.is_string()) return refusal("Invalid query");
  auto rows = chooser.search(query.get<std::string>());
  if (!rows) {
    Json reply = {{"ok", false}, {"message", rows.error()}};
    // Rows are present on failure too, so the page can read them either way.
    reply["rows"] = Json::array();
    return json_reply(reply);
  }
  Json reply = ok_reply();
  reply["rows"] = Json::array();
  for (const LrclibRecord& row : *rows) reply["rows"].push_back(row_json(row));
  return json_reply(reply);
}

Reply lyrics_choose_reply(LyricFixes& fixes, LrclibChooser& chooser,
                          const Json& body) {
  auto key = song_key_of(body);
  if (!key) return refusal("Invalid song");
  auto kind = kind_of(body);
  if (!kind) return refusal("Invalid choice");
  // "none" and "automatic" go on with id 0 and empty lyrics.
  LyricsChoice choice{*kind, 0, {}};
  if (*kind == LyricsChoice::Kind::kChosen) {
    const Json& id = member_or_null(body, "id");
    if (!id.is_number_integer() || id.get<long long>() <= 0) {
      return refusal("Invalid choice");
    }
    // The lyrics come from the chooser by id, never from the body.
    auto record = chooser.record(id.get<long long>());
    if (!record) return refusal(record.error());
    if (record->answer.kind != LyricsAnswer::Kind::kFound) {
      return refusal("These lyrics are empty");
    }
    choice.lrclib_id = record->id;
    choice.lyrics = std::move(record->answer.lyrics);
  }
  if (auto kept = fixes.set_choice(*key, std::move(choice)); !kept) {
    return refusal(kept.error());
  }
  return json_reply(ok_reply());
}

}  // namespace quillmere
