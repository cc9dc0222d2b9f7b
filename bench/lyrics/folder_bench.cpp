// What a full Lyrics folder costs a track change: the time from asking for
// a song's lyrics (SongLyrics::lookup, as /api/lyrics does after the page
// sees the new track) to having its lines, with the person's file among
// 5000 others against the same file in an otherwise empty folder. Everything
// else of a track change (the poll, the reply, the page drawing the lines)
// is the same either way. Three ways a change can find the folder:
//   steady:   listed before, its time looked at every 5 s (the usual case);
//   changed:  a file added since the last look, so the change lists it again;
//   first:    the first song after the start, listing it for the first time.
// Target: the full folder's p95 within 20 ms of the empty one's, each way.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes.h"
#include "http_client.h"
#include "lyric_fixes.h"
#include "lyrics_cache.h"
#include "song_lyrics.h"
#include "temp_home.h"

namespace {

using namespace quillmere;
using namespace quillmere::testing;
namespace fs = std::filesystem;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kFiles = 5000;
constexpr int kSongs = 20;  // the songs played, in turn
constexpr int kChanges = 400;

// A client that is never reached: every song played has its file.
class NoNetwork final : public HttpClient {
 public:
  HttpResponse send(const HttpRequest&) override { return {}; }
};

std::string lrc_text(int n) {
  std::string text = "[ar: Artist]\n[ti: Song]\n";
  for (int line = 0; line < 60; ++line) {
    text += "[0" + std::to_string(line / 30) + ":" +
            std::to_string(10 + line % 30) + ".00]Line " +
            std::to_string(line) + " of song " + std::to_string(n) + "\n";
  }
  return text;
}

// The name of the n-th file: artists and titles as people's folders hold
// them, accents, guests, versions and .txt files among them.
std::string file_name(int n) {
  static const char* const kArtists[] = {"Kaia Moss",
                                         "Zo\xC3\xAB Lind",
                                         "Ferns & Foxes",
                                         "The Quiet Coast",
                                         "Leon Ward feat. Saffi Noor",
                                         "Mira Vale"};
  static const char* const kTails[] = {"", " - Remastered 2011", " (Live)",
                                       " (feat. Dez O'Brien)", ", Pt. 2"};
  std::string artist = kArtists[n % 6];
  return artist + " " + std::to_string(n / 6) + " - Song Number " +
         std::to_string(n) + kTails[n % 5] + (n % 7 == 0 ? ".txt" : ".lrc");
}

Song song_of(int n) {
  static const char* const kArtists[] = {
      "Kaia Moss",       "Zo\xC3\xAB Lind",       "Ferns & Foxes",
      "The Quiet Coast", "Leon Ward, Saffi Noor", "Mira Vale"};
  static const char* const kTails[] = {"", " - Remastered 2011", " (Live)",
                                       " (feat. Dez O'Brien)", ", Pt. 2"};
  return {"Song Number " + std::to_string(n) + kTails[n % 5],
          std::string(kArtists[n % 6]) + " " + std::to_string(n / 6), "Album",
          200};
}

void fill(const fs::path& dir, int files) {
  fs::create_directories(dir);
  for (int n = 0; n < files; ++n) {
    std::ofstream(dir / file_name(n)) << lrc_text(n);
  }
}

enum class Way { kSteady, kChanged, kFirst };

// One track change's time, in ms, for each of `kChanges` changes.
std::vector<double> run(const fs::path& dir, Way way, const fs::path& scratch) {
  FakeClock clock;
  Log log(scratch / "log.txt");
  NoNetwork http;
  LyricsCache cache{fs::path()};
  OnlineLyrics online(http, clock, cache, "http://127.0.0.1:9", log);
  // No fixes: the person chose nothing for these songs.
  const LyricFixes fixes(scratch / "data");
  std::vector<double> times;
  std::optional<LyricFiles> files;
  std::optional<SongLyrics> lyrics;
  for (int change = 0; change < kChanges; ++change) {
    if (!files || way == Way::kFirst) {
      files.emplace(dir, clock, log);
      lyrics.emplace(fixes, *files, online);
    }
    if (way == Way::kChanged) {
      std::ofstream(dir / ("added " + std::to_string(change) + ".jpg")) << "";
      fs::last_write_time(dir, fs::file_time_type::clock::now() -
                                   std::chrono::minutes(kChanges - change));
    }
    clock.advance(std::chrono::seconds(5));
    // The songs of the rotation are the folder's first files, spread out.
    const Song song = song_of((change % kSongs) * 7 + 1);
    auto started = std::chrono::steady_clock::now();
    SourcedLyrics found = lyrics->lookup(song, OnlineConsent::kOff);
    times.push_back(Ms(std::chrono::steady_clock::now() - started).count());
    if (found.source != LyricsSource::kLyricsFolder ||
        found.answer.lyrics.synced.size() != 60) {
      std::fprintf(stderr, "bench-lyrics-folder: %s was not found\n",
                   song.title.c_str());
      std::exit(2);
    }
  }
  for (int change = 0; change < kChanges && way == Way::kChanged; ++change) {
    fs::remove(dir / ("added " + std::to_string(change) + ".jpg"));
  }
  return times;
}

double percentile(std::vector<double> times, double share) {
  std::sort(times.begin(), times.end());
  size_t at = std::min(times.size() - 1, size_t(share * double(times.size())));
  return times[at];
}

}  // namespace

int main() {
  TempHome home;
  const fs::path full = home.root() / "full" / "Lyrics";
  const fs::path few = home.root() / "few" / "Lyrics";
  fill(full, kFiles);
  fs::create_directories(few);
  for (int n = 0; n < kSongs; ++n) {
    const int file = n * 7 + 1;
    std::ofstream(few / file_name(file)) << lrc_text(file);
  }
  // Folders the person filled some time ago: a folder changed within the
  // last seconds is listed again at every look, as its time may still move.
  for (const fs::path& dir : {full, few}) {
    fs::last_write_time(
        dir, fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  std::printf(
      "%d files against the %d played songs' files alone, %d track "
      "changes each\n",
      kFiles, kSongs, kChanges);
  bool met = true;
  const std::pair<Way, const char*> ways[] = {{Way::kSteady, "steady"},
                                              {Way::kChanged, "changed"},
                                              {Way::kFirst, "first"}};
  for (const auto& [way, name] : ways) {
    std::vector<double> empty = run(few, way, home.root());
    std::vector<double> crowded = run(full, way, home.root());
    double p95_empty = percentile(empty, 0.95);
    double p95_full = percentile(crowded, 0.95);
    std::printf(
        "%-8s empty folder p50 %.3f ms p95 %.3f ms | %d files p50 %.3f ms "
        "p95 %.3f ms | p95 difference %.3f ms\n",
        name, percentile(empty, 0.5), p95_empty, kFiles,
        percentile(crowded, 0.5), p95_full, p95_full - p95_empty);
    met = met && p95_full - p95_empty <= 20.0;
  }
  std::printf("target (p95 within 20 ms of the empty folder's): %s\n",
              met ? "met" : "MISSED");
  return met ? 0 : 1;
}
