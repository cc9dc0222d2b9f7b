#pragma once

#include "lrclib.h"
#include "lyric_files.h"
#include "online_lyrics.h"

namespace quillmere {

// Where the lyrics a song shows come from.
enum class LyricsSource {
  kNone,          // no source applies: no file, and online lyrics are off
  kLyricsFolder,  // the person's own file (LyricFiles)
  kLrclib,        // online lyrics: the cache, then LRCLIB (OnlineLyrics)
};

// Whether the person allows online lyrics (the onlineLyrics setting).
enum class OnlineConsent { kOff, kOn };

struct SourcedLyrics {
  LyricsSource source = LyricsSource::kNone;
  LyricsAnswer answer = LyricsAnswer::not_found();
};

// The one place that decides which source a song's lyrics come from.
class SongLyrics {
 public:
  SongLyrics(LyricFiles& files, OnlineLyrics& online)
      : files_(files), online_(online) {}

  // The first source that applies, in this order:
  //   1. the person's own file in their Lyrics folder: it needs no consent
  //      and wins over online lyrics and their cache;
  //   2. online lyrics, only with the person's consent.
  SourcedLyrics lookup(const Song& song, OnlineConsent consent);

 private:
  LyricFiles& files_;
  OnlineLyrics& online_;
};

}  // namespace quillmere
