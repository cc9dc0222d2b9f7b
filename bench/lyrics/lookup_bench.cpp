// How many songs, named the way the Spotify app names them, get their
// lyrics from LRCLIB, and how many get another song's. The lookup goes
// through libcurl to the LRCLIB stand-in on loopback (which compares names
// the way LRCLIB does), over the lyrics tests' table of songs. It also runs
// the single request by the names as given, with the length in whole
// seconds, that the lookup replaced, for comparison.
//
// Targets: at least 90 % of the songs the library has are found, and no
// song shows lyrics that are not its own.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>

#include "lrclib_lookup.h"
#include "lrclib_standin.h"
#include "lyrics_song_table.h"

namespace {

using namespace quillmere;
using namespace quillmere::testing;

struct Tally {
  int findable = 0;
  int found = 0;
  int wrong = 0;
  size_t requests = 0;
  double slowest_ms = 0;
};

enum class Way { kLookup, kNamesAsGiven };

LyricsAnswer ask(HttpClient& http, const std::string& base, const Song& song,
                 Way way) {
  if (way == Way::kLookup) return look_up_on_lrclib(http, base, song);
  Song whole = song;
  whole.duration = std::lround(song.duration);
  return read_lrclib_reply(http.send(lrclib_request(base, whole)));
}

Tally run(Way way, bool verbose) {
  LrclibStandIn lrclib;
  for (LrclibSong& record : lyrics_library()) lrclib.add(std::move(record));
  CurlHttpClient http;
  Tally tally;
  for (const SpotifySong& case_ : spotify_songs()) {
    const Song song{case_.title, case_.artist, case_.album, case_.length};
    const size_t before = lrclib.seen().size();
    auto started = std::chrono::steady_clock::now();
    LyricsAnswer answer = ask(http, lrclib.base(), song, way);
    double ms = std::chrono::duration<double, std::milli>(
                    std::chrono::steady_clock::now() - started)
                    .count();
    tally.slowest_ms = std::max(tally.slowest_ms, ms);
    tally.requests += lrclib.seen().size() - before;
    const LrclibSong* own =
        case_.record.empty() ? nullptr : library_record(case_.record);
    const bool found = answer.kind == LyricsAnswer::Kind::kFound;
    const bool right = found && own != nullptr &&
                       answer.lyrics.instrumental == own->instrumental &&
                       answer.lyrics.plain == own->plain.value_or("");
    tally.findable += own != nullptr;
    tally.found += right;
    tally.wrong += found && !right;
    if (verbose) {
      std::printf("  %-8s %s (%s)\n",
                  right            ? "found"
                  : found          ? "WRONG"
                  : own != nullptr ? "missed"
                                   : "none",
                  case_.title.c_str(), case_.kind.c_str());
    }
  }
  return tally;
}

void report(const char* name, const Tally& t, size_t songs) {
  std::printf(
      "%-16s found %d of %d findable (%.1f %%), wrong lyrics %d, "
      "%.2f requests per song, slowest song %.1f ms\n",
      name, t.found, t.findable, 100.0 * t.found / std::max(1, t.findable),
      t.wrong, double(t.requests) / double(songs), t.slowest_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const bool verbose = argc > 1 && std::string(argv[1]) == "--songs";
  const size_t songs = spotify_songs().size();
  std::printf("%zu songs as Spotify names them\n", songs);
  if (verbose) std::printf("lookup:\n");
  Tally lookup = run(Way::kLookup, verbose);
  if (verbose) std::printf("names as given:\n");
  Tally plain = run(Way::kNamesAsGiven, verbose);
  report("lookup", lookup, songs);
  report("names as given", plain, songs);
  const bool met =
      lookup.wrong == 0 && lookup.found * 10 >= lookup.findable * 9;
  std::printf("target (>= 90 %% found, no wrong lyrics): %s\n",
              met ? "met" : "MISSED");
  return met ? 0 : 1;
}
