#pragma once

#include "lrclib.h"
#include "lyric_files.h"
#include "lyric_fixes.h"
#include "online_lyrics.h"

namespace quillmere {

// Where the lyrics a song shows come from.
enum class LyricsSource {
  kNone,          // no source applies: no file, and online lyrics are off
  kChosen,        // the LRCLIB record the person chose for the song
  kNoneChosen,    // the person chose no lyrics for the song
  kLyricsFolder,  // the person's own file (LyricFiles)
  kLrclib,        // online lyrics: the cache, then LRCLIB (OnlineLyrics)
};

// Whether the person allows online lyrics (the onlineLyrics setting).
enum class OnlineConsent { kOff, kOn };

struct SourcedLyrics {
  LyricsSource source = LyricsSource::kNone;
  LyricsAnswer answer = LyricsAnswer::not_found();
  // The person's timing for the song, whatever the source.
  int offset_ms = 0;
};

// The one place that decides which source a song's lyrics come from.
class SongLyrics {
 public:
  SongLyrics(const LyricFixes& fixes, LyricFiles& files, OnlineLyrics& online)
      : fixes_(fixes), files_(files), online_(online) {}

  // The first source that applies, in this order:
  //   1. the person's choice for the song (chosen lyrics, or none at all):
  //      kept on disk, it asks nobody;
  //   2. the person's own file in their Lyrics folder: it needs no consent
  //      and wins over online lyrics and their cache;
  //   3. online lyrics, only with the person's consent.
  SourcedLyrics lookup(const Song& song, OnlineConsent consent);

 private:
  const LyricFixes& fixes_;
  LyricFiles& files_;
  OnlineLyrics& online_;
};

}  // namespace quillmere
