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
// " - Mono") and parts in brackets that name a version or the featured
// artists ("(feat. …)", "(with …)", "(Remastered 2011)"). Anything else
// stays, so "Rivers - Part Two" and "Stay (Don't Go)" keep their names.
std::string title_without_versions(std::string_view title);

// The first artist of a line of several, as Spotify joins them with ", ".
// "Ellis & The Weathervanes" is one artist and stays whole.
std::string first_artist(std::string_view artist);

}  // namespace quillmere
