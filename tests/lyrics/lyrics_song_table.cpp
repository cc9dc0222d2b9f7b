/*
 * Builds two hand-written tables that are read side by side: library records with made-up lyrics,
 * and Spotify-style songs that each state which record should be found. The two are joined by the
 * record's track name, which the last field of a Spotify row repeats exactly, and library_record()
 * turns that name back into a record. The lyrics text is generated from track and artist, so a
 * text found by a lookup shows which row it came from. Lengths matter as much as names: many rows
 * are tuned so that the length alone cannot settle the match. A change to a track name or length
 * in one table therefore usually needs a look at the other.
 */
#include "lyrics_song_table.h"

namespace quillmere::testing {
namespace {

// Makes a row with plain lyrics and no synced ones. The strings are taken by value so that they
// can be moved into the result. An instrumental cannot be made here, since the flag is fixed to
// false and words are always filled in; that row is written out in full in lyrics_library().
LrclibSong record(std::string track, std::string artist, std::string album,
                  double duration) {
  // This has to be built before the return statement, which moves track and artist away. "Stay" by
  // "Mira Vale" gives "Lyrics of Stay by Mira Vale".
  std::string words = "Lyrics of " + track + " by " + artist;
  // The values are matched to fields by position, so reordering the fields of LrclibSong would
  // break this and the hand-written instrumental row. The last two are the plain and the synced
  // lyrics, in that order.
  return {std::move(track),
          std::move(artist),
          std::move(album),
          duration,
          false,
          words,
          std::nullopt};
}

// Makes a row that has both kinds of lyrics, by taking a plain row from record() and adding a
// timed version of the same words.
LrclibSong synced_record(std::string track, std::string artist,
                         std::string album, double duration) {
  LrclibSong song =
      record(std::move(track), std::move(artist), std::move(album), duration);
  // Dereferencing plain is fine because record() always sets it. The result is a single timed
  // line, such as "[00:01.00]Lyrics of Midnight Ferry (Remastered) by Leon Ward", so the synced
  // text differs from the plain one by its time tag alone.
  song.synced = "[00:01.00]" + *song.plain;
  return song;
}

}  // namespace

// Builds the whole table anew on each call, so a caller may change its copy without touching the
// one library_record() keeps. Track names must stay unique, even between artists, because
// library_record() looks at nothing else and stops at the first match.
std::vector<LrclibSong> lyrics_library() {
  // The artist "Dez O’Brien" is split into two literals on purpose: a hex escape takes in every
  // hex digit that follows, and the "B" would become part of \x99. The three "Midnight Ferry" rows
  // are 300, 250.2 and 251.5 seconds long against 251 in the Spotify row, so the live take is 49
  // seconds off while the other two are within a second.
  std::vector<LrclibSong> songs = {
      record("Harbour Lights", "The Quiet Coast", "Low Tide", 214.3),
      record("Night Garden", "Mira Vale", "Night Garden", 201),
      record("Paper Comets", "Mira Vale", "Small Hours", 187),
      record("Glass Coast", "The Quiet Coast", "Low Tide", 176),
      record("Golden Hour Road", "Ellis & The Weathervanes", "Timetables", 245),
      record("Northbound Train", "Ellis & The Weathervanes", "Timetables",
             241.6),
      record("Glasshouse", "Saffi Noor", "Greenhouse Sessions", 203),
      record("Lantern Street", "The Quiet Coast", "Lantern Street", 158),
      record("Slow Dance", "Kaia Moss", "Slow Dance", 199),
      record("Open Water", "Kaia Moss", "Tidelines", 222),
      record("Two Rivers", "Kaia Moss", "Two Rivers", 180),
      synced_record("Fire Escape (2019 Remaster)", "Kaia Moss",
                    "Fire Escape (Remastered)", 210),
      record("Cafe Noir", "Zoe Lind", "Rue des Fleurs", 190),
      record("Don't Wait Up",
             "Dez O\xE2\x80\x99"
             "Brien",
             "Rooftops", 176),
      record("Long Way Round", "Mira Vale", "Small Hours", 215.1),
      record("Summer Static", "Saffi Noor", "Summer Static", 274),
      record("Paper Boats", "Mira Vale", "Paper Boats", 230),
      {"Interlude No. 3", "Saffi Noor", "Greenhouse Sessions", 95, true,
       std::nullopt, std::nullopt},
      // Decoys: a shorter title by the same artist, of the same length.
      record("Rivers", "Leon Ward", "Rivers", 240),
      record("Stay", "Mira Vale", "Small Hours", 205),
      record("Weathervane Song", "Ellis", "Weathervane Song", 200),
      record("Lighthouse Keeper Reprise", "The Quiet Coast", "Low Tide", 233),
      // Several rows for one search: another take, a plain one, a synced one.
      record("Midnight Ferry - Live", "Leon Ward", "Live in Leeds", 300),
      record("Midnight Ferry - Remastered", "Leon Ward", "Harbour Nights",
             250.2),
      synced_record("Midnight Ferry (Remastered)", "Leon Ward",
                    "Harbour Nights (Remastered)", 251.5),
      // Names that differ more: joiners, "Part", soundtracks, "The".
      record("Copper Sky", "Ferns and Foxes", "Lowlands", 204),
      record("Lowland Song", "Ferns + Foxes", "Lowlands", 187),
      record("Salt Roads", "Hollis & The Tide", "Salt Roads", 233),
      record("Open Road, Part 2", "Saffi Noor", "Open Road", 262),
      record("Tin Roof, Pt. 3", "Saffi Noor", "Open Road", 198),
      record("Hold the Line", "Mira Vale", "Tidewater", 221),
      record("Ember Song", "Kaia Moss", "Arcane Tides", 192),
      record("Skyward (From \"The Long Night\")", "Leon Ward", "The Long Night",
             244),
      record("Paper Lanterns", "Lanterns", "Paper Lanterns", 211),
      record("Velvet Hours", "The Velvet Hours", "Velvet Hours", 236),
      record("Long Goodbye", "Zoe Lind", "Rue des Fleurs", 249),
      // Decoys: the studio recording, or a name a too-eager rule would take.
      record("Glass Rain", "Kaia Moss", "Glass Rain", 230),
      record("Postcard", "Zoe Lind", "Postcard", 182),
      record("Wildfire", "Ferns", "Wildfire", 215),
      record("Into Light", "Mira Vale", "Small Hours", 207),
  };
  return songs;
}

// Each row gives kind, title, artist, album, length and the expected record, in that order. The
// last must equal a library track name byte for byte, or be empty when no record fits. An
// instrumental still names its record, though that record holds no lyrics text.
std::vector<SpotifySong> spotify_songs() {
  // Most decoys copy the length of the record they resemble, so that the names have to rule it
  // out: "Rivers - Part Two" and "Rivers" are both 240 seconds. The radio edit differs the other
  // way, with 212 seconds against 274 under nearly the same name. Keep such lengths in step when
  // editing, or a decoy stops testing its rule.
  return {
      {"names as the library has them", "Harbour Lights", "The Quiet Coast",
       "Low Tide", 214.0, "Harbour Lights"},
      {"an anniversary edition of the album", "Night Garden", "Mira Vale",
       "Night Garden (10th Anniversary Edition)", 201.5, "Night Garden"},
      {"a deluxe edition of the album", "Paper Comets", "Mira Vale",
       "Small Hours (Deluxe Edition)", 187, "Paper Comets"},
      {"a remastered album", "Glass Coast", "The Quiet Coast",
       "Low Tide (Remastered 2011)", 176.4, "Glass Coast"},
      {"a title with \" - Remastered 2011\"",
       "Golden Hour Road - Remastered 2011", "Ellis & The Weathervanes",
       "Timetables (Remastered 2011)", 245.2, "Golden Hour Road"},
      {"a title with \" - 2015 Remaster\"", "Northbound Train - 2015 Remaster",
       "Ellis & The Weathervanes", "Timetables", 241, "Northbound Train"},
      {"a title with \" - Single Version\"", "Glasshouse - Single Version",
       "Saffi Noor", "Glasshouse", 203, "Glasshouse"},
      {"a title with \" - Mono\"", "Lantern Street - Mono", "The Quiet Coast",
       "Lantern Street", 158, "Lantern Street"},
      {"a featured artist", "Slow Dance (feat. Leon Ward)",
       "Kaia Moss, Leon Ward", "Slow Dance", 199, "Slow Dance"},
      {"a guest artist with \"(with ...)\"", "Open Water (with Saffi Noor)",
       "Kaia Moss, Saffi Noor", "Tidelines", 222, "Open Water"},
      {"several artists on the line", "Two Rivers", "Kaia Moss, Leon Ward",
       "Two Rivers", 180, "Two Rivers"},
      {"the version in brackets only in the library (search)",
       "Fire Escape - 2019 Remaster", "Kaia Moss", "Fire Escape", 210,
       "Fire Escape (2019 Remaster)"},
      {"accents the library leaves out", "Caf\xC3\xA9 Noir", "Zo\xC3\xAB Lind",
       "Rue des Fleurs", 190, "Cafe Noir"},
      {"apostrophes written differently", "Don\xE2\x80\x99t Wait Up",
       "Dez O'Brien", "Rooftops", 176, "Don't Wait Up"},
      {"a length 1.7 s off, the same recording", "Long Way Round", "Mira Vale",
       "Small Hours", 213.4, "Long Way Round"},
      {"a radio edit of a longer song", "Summer Static - Radio Edit",
       "Saffi Noor", "Summer Static (Radio Edit)", 212, ""},
      {"a live take", "Harbour Lights - Live at the Roundhouse",
       "The Quiet Coast", "Live at the Roundhouse", 262, ""},
      {"the same title by another artist", "Paper Boats", "Marlowe",
       "Paper Boats", 230, ""},
      {"an instrumental", "Interlude No. 3", "Saffi Noor",
       "Greenhouse Sessions", 95.2, "Interlude No. 3"},
      {"a song the library lacks", "Unreleased Demo", "Leon Ward", "Sketches",
       150, ""},
      {"a song the library lacks, with a guest",
       "Ghost Track (feat. Kaia Moss)", "Leon Ward, Kaia Moss", "Sketches", 140,
       ""},
      {"decoy for the title version rule: \" - \" that is part of the name",
       "Rivers - Part Two", "Leon Ward", "Rivers", 240, ""},
      {"decoy for the bracket rule: brackets that are part of the name",
       "Stay (Don't Go)", "Mira Vale", "Small Hours", 205, ""},
      {"decoy for the artist rule: one artist with \"&\"", "Weathervane Song",
       "Ellis & The Weathervanes", "Timetables", 200, ""},
      {"decoy for the version words: an acoustic take",
       "Paper Boats - Acoustic", "Mira Vale", "Paper Boats (Acoustic)", 230,
       ""},
      {"decoy for the search: a longer title holding every word",
       "Lighthouse Keeper - 2011 Remaster", "The Quiet Coast", "Low Tide", 233,
       ""},
      {"a search with another take, a plain and a synced row",
       "Midnight Ferry (Remastered 2009)", "Leon Ward", "Harbour Nights", 251,
       "Midnight Ferry (Remastered)"},
      {"\"&\" where the library has \"and\"", "Copper Sky", "Ferns & Foxes",
       "Lowlands", 204, "Copper Sky"},
      {"\"&\" where the library has \"+\"", "Lowland Song", "Ferns & Foxes",
       "Lowlands", 187.5, "Lowland Song"},
      {"\"and\" where the library has \"&\"", "Salt Roads",
       "Hollis and the Tide", "Salt Roads", 233, "Salt Roads"},
      {"\"Pt.\" where the library has \"Part\"", "Open Road, Pt. 2",
       "Saffi Noor", "Open Road", 262, "Open Road, Part 2"},
      {"\"Part\" where the library has \"Pt.\", with a version",
       "Tin Roof, Part 3 - 2020 Remaster", "Saffi Noor", "Open Road", 198,
       "Tin Roof, Pt. 3"},
      {"a soundtrack's \" - From ...\"", "Hold the Line - From \"Tidewater\"",
       "Mira Vale", "Tidewater (Original Motion Picture Soundtrack)", 221,
       "Hold the Line"},
      {"a soundtrack's \"(From the Series ...)\"",
       "Ember Song (From the Series \"Arcane Tides\")", "Kaia Moss",
       "Ember Song (From the Series \"Arcane Tides\")", 192, "Ember Song"},
      {"a soundtrack written the other way in the library",
       "Skyward - From \"The Long Night\"", "Leon Ward", "The Long Night", 244,
       "Skyward (From \"The Long Night\")"},
      {"a leading \"The\" only on Spotify", "Paper Lanterns", "The Lanterns",
       "Paper Lanterns", 211, "Paper Lanterns"},
      {"a leading \"The\" only in the library", "Velvet Hours", "Velvet Hours",
       "Velvet Hours", 236, "Velvet Hours"},
      {"a title's leading \"The\" only on Spotify", "The Long Goodbye",
       "Zoe Lind", "Rue des Fleurs", 249, "Long Goodbye"},
      {"decoy: a remix where the library has the original",
       "Glass Rain - Kettle Remix", "Kaia Moss", "Glass Rain", 230, ""},
      {"decoy: an acoustic take", "Glass Rain (Acoustic)", "Kaia Moss",
       "Glass Rain", 230, ""},
      {"decoy: a sped-up version", "Glass Rain - Sped Up", "Kaia Moss",
       "Glass Rain", 229, ""},
      {"decoy: a slowed version", "Glass Rain - Slowed + Reverb", "Kaia Moss",
       "Glass Rain", 231, ""},
      {"decoy: a live take when only the studio one is there",
       "Glass Rain - Live", "Kaia Moss", "Glass Rain", 230, ""},
      {"decoy: \"(From ...)\" that is part of the name",
       "Postcard (From Lisbon)", "Zoe Lind", "Postcard", 182, ""},
      {"decoy: \"Pt.\" with another part number", "Open Road, Pt. 3",
       "Saffi Noor", "Open Road", 262, ""},
      {"decoy: \"&\" joining a second artist the library lacks", "Wildfire",
       "Ferns & Foxes", "Wildfire", 215, ""},
      {"decoy: \"The\" inside a title", "Into the Light", "Mira Vale",
       "Small Hours", 207, ""},
  };
}

// Finds a record by exact comparison of the track name, with no cleaning of case, accents or
// version suffixes: "Cafe Noir" is found, "Café Noir" is not. Callers get a pointer to shared data
// and must not delete it.
const LrclibSong* library_record(const std::string& track) {
  // Built once, on the first call, and kept until the program ends. Being const, the vector never
  // reallocates, so returned pointers stay valid and the same name gives the same address each
  // time.
  static const std::vector<LrclibSong> kLibrary = lyrics_library();
  // The loop variable must stay a reference: with a copy, the address returned below would point
  // to a local that is gone after the return.
  for (const LrclibSong& song : kLibrary) {
    if (song.track == track) return &song;
  }
  // Reached for an unknown name and also for the empty one, as no row has an empty track. A
  // Spotify row that expects no record therefore gives null here, and callers must check before
  // dereferencing.
  return nullptr;
}

}  // namespace quillmere::testing
