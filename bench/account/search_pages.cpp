// Account search speed: five pages fetched in parallel should cost about one
// page. Times one Web API search page against the whole account search (five
// pages, merge, ranking) against a local Spotify stand-in whose every search
// page takes a fixed time to answer, alternately, medians of the rounds.
// The figures are on the last line.
//
// usage: bench-account-search [ROUNDS] [PAGE_DELAY_MS]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_spotify_web.h"
#include "http_probe.h"
#include "spotify_account.h"

namespace {

using namespace quillmere;
using namespace quillmere::testing;
using Ms = std::chrono::duration<double, std::milli>;

constexpr const char* kClient = "abcdefghijklmnopqrstuvwxyz012345";

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int fail(const std::string& message) {
  std::fprintf(stderr, "bench-account-search: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
  int delay_ms = argc > 2 ? std::atoi(argv[2]) : 100;
  if (rounds < 1 || delay_ms < 0)
    return fail("usage: bench-account-search [ROUNDS] [PAGE_DELAY_MS]");
  (void)quillmere::init_http_client();
  signal(SIGPIPE, SIG_IGN);

  FakeSpotifyWeb web(kClient);
  std::vector<Json> catalogue;
  for (int i = 0; i < 60; ++i) {
    catalogue.push_back({{"name", "Song " + std::to_string(i)},
                         {"uri", "spotify:track:" + std::to_string(i)},
                         {"artists", {{{"name", "Band"}}}}});
  }
  web.set_catalogue(catalogue);

  auto dir = std::filesystem::temp_directory_path() /
             ("quillmere-bench-" + std::to_string(::getpid()));
  CurlHttpClient client;
  SteadyClock clock;
  Log log(dir / "bench.log");
  SpotifyAccount account(client, clock, dir, log,
                         {web.accounts_base(), web.api_base()});

  // Sign in as the browser would: follow the authorization address to the
  // stand-in's redirect and hand its query to the sign-in.
  if (!account.set_client_id(kClient))
    return fail("cannot store the Client ID");
  auto url = account.begin_login(38471);
  if (!url) return fail(url.error());
  RawReply consent = quillmere::testing::http(
      web.port(), "GET", url->substr(url->find("/authorize")));
  std::string location = consent.header("Location");
  std::string path;
  QueryFields query;
  split_target(location.substr(location.find('?')), path, query);
  if (auto done = account.finish_login(query); !done) return fail(done.error());

  web.set_search_delay(std::chrono::milliseconds(delay_ms));
  QueryFields one_page = {{"q", "song"},
                          {"type", "track"},
                          {"limit", "10"},
                          {"offset", "0"},
                          {"market", "from_token"}};
  std::vector<double> single, whole;
  for (int round = 0; round <= rounds; ++round) {
    auto t0 = std::chrono::steady_clock::now();
    ApiReply page = account.api("GET", "/search", one_page);
    auto t1 = std::chrono::steady_clock::now();
    AccountSearch found = account.search("song");
    auto t2 = std::chrono::steady_clock::now();
    if (page.status != 200 || found.outcome != AccountSearchOutcome::kFound ||
        found.items.size() != 50) {
      return fail("the stand-in did not answer as expected");
    }
    if (round == 0) continue;  // warm-up
    single.push_back(Ms(t1 - t0).count());
    whole.push_back(Ms(t2 - t1).count());
  }
  std::filesystem::remove_all(dir);
  double one = median(single);
  double all = median(whole);
  std::printf(
      "account search, %d ms per page, %d rounds: one page %.1f ms, five pages "
      "%.1f ms, ratio %.2f\n",
      delay_ms, rounds, one, all, all / one);
  return 0;
}
