/*
 * Tries the sources in turn and returns at the first that applies, so later ones are not
 * consulted; the timing read at the start goes out with whichever answer results.
 */
#include "song_lyrics.h"

#include "lyrics_cache.h"

namespace quillmere {

namespace {

std::optional<SourcedLyrics> chosen(const SongFixes& fixes) {
  const LyricsChoice& choice = fixes.choice;
  if (choice.kind == LyricsChoice::Kind::kNone) {
    return SourcedLyrics{LyricsSource::kNoneChosen, LyricsAnswer::not_found(),
                         fixes.offset_ms};
  }
  // Empty means automatic, which lets lookup go on to the file and online sources.
  if (choice.kind != LyricsChoice::Kind::kChosen) return std::nullopt;
  return SourcedLyrics{LyricsSource::kChosen,
                       LyricsAnswer::found(choice.lyrics), fixes.offset_ms};
}

}  // namespace

SourcedLyrics SongLyrics::lookup(const Song& song, OnlineConsent consent) {
  const SongFixes fixes = fixes_.find(lyrics_song_key(song));
  if (auto choice = chosen(fixes)) return std::move(*choice);
  if (std::optional<Lyrics> own = files_.find(song)) {
    return {LyricsSource::kLyricsFolder, LyricsAnswer::found(std::move(*own)),
            fixes.offset_ms};
  }
  // Without consent even answers already in the cache stay unused.
  if (consent == OnlineConsent::kOff) {
    return {LyricsSource::kNone, LyricsAnswer::not_found(), fixes.offset_ms};
  }
  return {LyricsSource::kLrclib, online_.lookup(song), fixes.offset_ms};
}

}  // namespace quillmere
