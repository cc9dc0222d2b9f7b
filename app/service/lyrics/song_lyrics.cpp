#include "song_lyrics.h"

namespace quillmere {

SourcedLyrics SongLyrics::lookup(const Song& song, OnlineConsent consent) {
  if (std::optional<Lyrics> own = files_.find(song)) {
    return {LyricsSource::kLyricsFolder, LyricsAnswer::found(std::move(*own))};
  }
  if (consent == OnlineConsent::kOff) return {};
  return {LyricsSource::kLrclib, online_.lookup(song)};
}

}  // namespace quillmere
