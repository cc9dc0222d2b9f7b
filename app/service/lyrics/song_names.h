#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// A name as LRCLIB compares names: lower case, accents and other marks
// removed, apostrophes removed, punctuation turned into spaces, white space
// collapsed to single spaces and trimmed.
std::string fold_lrclib_name(std::string_view name);

// The title without what Spotify adds to a recording's name: a trailing
// version (" - Remastered 2011", " - 2015 Remaster", " - Single Version",
// " - Mono") or soundtrack (" - From “Film”") and parts in brackets that
// name a version, a soundtrack ("(From the Series “…”)") or the featured
// artists ("(feat. …)", "(with …)", "(Remastered 2011)"). Anything else
// stays, so "Rivers - Part Two", "Stay (Don't Go)", "Postcard (From Lisbon)"
// and every remix, live, acoustic, sped-up or slowed take keep their names.
std::string title_without_versions(std::string_view title);

// The title with its abbreviations written out: "Pt." and "Pt" as words
// become "Part" ("Rivers, Pt. 2" is "Rivers, Part 2").
std::string title_spelled_out(std::string_view title);

// The first artist of a line of several, as Spotify joins them with ", ".
// "Ellis & The Weathervanes" is one artist and stays whole.
std::string first_artist(std::string_view artist);

// What two names of one recording have in common, folded, for comparing a
// name found elsewhere (a search row, a file's name) with the player's:
// the title without versions, "Pt." as "Part", and a leading "The" on one
// side only ignored; for the artist the first of several, without featured
// artists ("feat. …"), its joiners ("&", "and", "+") alike and a leading
// "The" ignored. Empty when nothing of the name folds.
std::string title_match_key(std::string_view title);
std::string artist_match_key(std::string_view artist);

// What a search asks for, so that every way of writing the name above
// still finds it: the longest run of the title's key words without
// "Part" (a phrase of the stored title, however it abbreviates), and the
// artist's key words.
std::string title_search_words(std::string_view title);
std::string artist_search_words(std::string_view artist);

}  // namespace quillmere
