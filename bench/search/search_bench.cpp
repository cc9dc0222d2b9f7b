// How long a search takes against its slowest outside request: the two
// catalogues are asked side by side, and so are the account's five pages, so
// a search should cost about one request time, not the sum.
//
// Stand-ins on loopback answer after fixed delays: Apple 300 ms and Deezer
// 500 ms; the account's pages 100, 400, 200, 250 and 150 ms. The search goes
// through libcurl exactly as in the application. Medians over the rounds.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes.h"
#include "stand_in_web.h"
#include "track_search.h"

namespace {

using namespace quillmere;
using namespace quillmere::testing;
using namespace std::chrono_literals;

constexpr auto kAppleDelay = 300ms;
// Deezer is the slower side, so it sets the cost of a catalogue search: about 500 ms when both are
// asked together, against 800 ms in turn, a ratio of 1.6 that misses the goal.
constexpr auto kDeezerDelay = 500ms;
// By offset: 0, 10, 20, 30, 40.
constexpr std::chrono::milliseconds kPageDelays[] = {100ms, 400ms, 200ms, 250ms,
                                                     150ms};
// Must stay equal to the largest entry of kPageDelays, since main divides the account's median by
// it. Five pages fetched in turn would take 1100 ms, a ratio of 2.75.
constexpr auto kSlowestPage = 400ms;

// Fills both reply shapes in one loop and returns the one asked for; a source other than "Apple"
// gets the `data` shape. The source goes into each title, so "Apple song 0" and "Deezer song 0"
// stay different songs.
Json catalogue_songs(const char* source, int count) {
  Json apple = Json::array();
  Json deezer = Json::array();
  for (int i = 0; i < count; ++i) {
    std::string title = std::string(source) + " song " + std::to_string(i);
    apple.push_back({{"trackName", title},
                     {"artistName", "Artist"},
                     {"collectionName", "Album"},
                     {"artworkUrl100", "http://img.test/100x100bb.jpg"}});
    deezer.push_back({{"title", title},
                      {"artist", {{"name", "Artist"}}},
                      {"album", {{"title", "Album"}, {"cover_medium", "x"}}}});
  }
  if (std::string(source) == "Apple") return {{"results", apple}};
  return {{"data", deezer}};  // under 100 items and no `next`: one page
}

// The offset goes into every name and URI, so item 3 at offset 10 is "10-3" and the five pages
// hold 50 different tracks, the number main checks for.
Json spotify_page(const std::string& offset) {
  Json items = Json::array();
  for (int i = 0; i < 10; ++i) {
    std::string id = offset + "-" + std::to_string(i);
    items.push_back(
        {{"name", "Song " + id},
         {"uri", "spotify:track:" + id},
         {"artists", {{{"name", "Artist"}}}},
         {"album",
          {{"name", "Album"},
           {"images", {{{"url", "http://img.test/a"}, {"width", 300}}}}}}});
  }
  return {{"tracks", {{"items", items}}}};
}

// Takes a copy, so sorting leaves the caller's samples in order. Needs at least one sample; seven
// give index 3, the middle, and eight give index 4, the upper of the two middle ones.
double median_ms(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Runs `search` once to warm up, then `rounds` timed times.
template <typename F>
std::vector<double> time_rounds(int rounds, F search) {
  // Left out of the samples so that costs met only on a first search do not weigh on the median.
  search();
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    search();
    std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - start;
    samples.push_back(took.count());
  }
  return samples;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi turns text that is no number into 0, which is raised to 1, so median_ms has a sample to
  // return.
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  (void)quillmere::init_http_client();
  // Without this, writing to a connection the other end has closed could end the whole process
  // instead of failing that one write.
  signal(SIGPIPE, SIG_IGN);

  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char folder[] = "/tmp/quillmere-search-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("bench-search: mkdtemp");
    return 1;
  }
  std::filesystem::path data_dir = folder;

  StandInWeb apple;
  StandInWeb deezer;
  StandInWeb spotify;
  apple.on("/search", [](const StandInRequest&) {
    return StandInAnswer{200, catalogue_songs("Apple", 50).dump(), kAppleDelay};
  });
  deezer.on("/search", [](const StandInRequest&) {
    return StandInAnswer{200, catalogue_songs("Deezer", 50).dump(),
                         kDeezerDelay};
  });
  spotify.on("/api/token", [](const StandInRequest&) {
    return StandInAnswer{200, R"({"access_token": "t", "expires_in": 3600})"};
  });
  spotify.on("/v1/search", [](const StandInRequest& r) {
    // Offset 30 gives page 3 and its 250 ms. The offset must lie between 0 and 49, as the table
    // has five delays.
    int page = std::stoi(r.param("offset")) / 10;
    return StandInAnswer{200, spotify_page(r.param("offset")).dump(),
                         kPageDelays[page]};
  });

  CurlHttpClient http;
  SteadyClock clock;
  Log log(data_dir / "bench.log");
  SearchEnvironment environment;
  environment.locale_variables = {"", "", "sl_SI.UTF-8"};
  SearchAddresses addresses{apple.base(), deezer.base(), spotify.base(),
                            spotify.base() + "/v1"};
  SpotifyAccount account(http, clock, data_dir, log,
                         {spotify.base(), spotify.base() + "/v1"});
  TrackSearch search(http, clock, account, environment, addresses);

  // Has to run before spotify.json is written below, while the account has no stored login in the
  // folder.
  auto catalogue = time_rounds(rounds, [&] {
    Json reply = search.search_response("bench song");
    // A failed search may return early and make the median look good, so a wrong source ends the
    // run.
    if (reply["source"] != "Apple + Deezer catalogues") {
      std::fprintf(stderr, "bench-search: catalogue search failed: %s\n",
                   reply.dump().c_str());
      std::exit(1);
    }
  });

  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // next search. The same search object must now answer from the account, which the source check
  // below enforces.
  std::ofstream(data_dir / "spotify.json")
      << R"({"client_id": "0123456789abcdef0123456789abcdef",)"
      << R"( "refresh_token": "refresh", "name": "Bench"})";
  auto account_pages = time_rounds(rounds, [&] {
    Json reply = search.search_response("bench song");
    // Five pages of ten make 50; a lost page would leave 40 and stop the run rather than pass as a
    // quick one.
    if (reply["source"] != "Spotify" || reply["results"].size() != 50) {
      std::fprintf(stderr, "bench-search: account search failed: %s\n",
                   reply.dump().c_str());
      std::exit(1);
    }
  });
  std::filesystem::remove_all(data_dir);

  double catalogue_ms = median_ms(catalogue);
  double account_ms = median_ms(account_pages);
  // A median of 520 ms gives 520 / 500 = 1.04.
  double catalogue_ratio = catalogue_ms / kDeezerDelay.count();
  double account_ratio = account_ms / kSlowestPage.count();
  std::printf("catalogues (Apple %lld ms, Deezer %lld ms): median %.1f ms\n",
              static_cast<long long>(kAppleDelay.count()),
              static_cast<long long>(kDeezerDelay.count()), catalogue_ms);
  std::printf("account (five pages, slowest %lld ms): median %.1f ms\n",
              static_cast<long long>(kSlowestPage.count()), account_ms);
  std::printf(
      "catalogue ratio %.3f (goal <= 1.1), account ratio %.3f (goal <= 1.1), "
      "%d rounds\n",
      catalogue_ratio, account_ratio, rounds);
  // The limit allows 550 ms for the catalogues and 440 ms for the account; the exit status is 0
  // only when both keep to it.
  return catalogue_ratio <= 1.1 && account_ratio <= 1.1 ? 0 : 1;
}
