// Songs as the Spotify app names them, each beside what a lyrics library
// like LRCLIB holds for it, for the lookup's tests and its benchmark.
#pragma once

#include <string>
#include <vector>

#include "lrclib_standin.h"

namespace quillmere::testing {

struct SpotifySong {
  std::string kind;  // what the case is about, for messages
  std::string title;
  std::string artist;
  std::string album;
  double length = 0;  // seconds, as Spotify publishes it
  // The record (by its track name in lyrics_library()) whose lyrics are
  // this song's; empty when the library has none for it, so any lyrics
  // shown are another song's.
  std::string record;
};

// The library's records; each one's lyrics are its own ("Lyrics of ...").
std::vector<LrclibSong> lyrics_library();

// Every kind of name: album editions, versions in titles, featured
// artists, several artists, accents and apostrophes, a length 1.7 s off,
// a radio edit and a live take, the same title by another artist, an
// instrumental, songs the library lacks, joiners between artists, "Pt."
// for "Part", soundtrack suffixes, a leading "The" on one side, and for
// each cleaning rule a decoy that a too-eager cleaning would take (remixes,
// acoustic, sped-up, slowed and live takes among them).
std::vector<SpotifySong> spotify_songs();

// The record named `track` in lyrics_library().
const LrclibSong* library_record(const std::string& track);

}  // namespace quillmere::testing
