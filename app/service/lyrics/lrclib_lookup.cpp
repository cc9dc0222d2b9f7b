/*
 * Works through a short list of requests, from the most exact to the loosest, until one finds the
 * lyrics or the shared deadline nears. The list is built first, with repeats dropped by URL; the
 * loop then sends each step and picks the reader that fits its reply. The first failure is kept
 * and outranks any "not found" at the end.
 */
#include "lrclib_lookup.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "song_names.h"

namespace quillmere {
namespace {

using SteadyTime = std::chrono::steady_clock;

// The least time worth giving a request: less is a timeout by design.
constexpr std::chrono::milliseconds kLeastRequestTime{250};

struct Step {
  HttpRequest request;
  bool search = false;
};

std::vector<Step> steps_for(std::string_view base, const Song& song) {
  Song cleaned = song;
  cleaned.title = title_spelled_out(title_without_versions(song.title));
  cleaned.artist = first_artist(song.artist);
  cleaned.album.clear();

  std::vector<Step> steps;
  auto add = [&steps](HttpRequest request, bool search) {
    // A title and artist that cleaning leaves unchanged give the URL of the step before, which is
    // not sent twice.
    for (const Step& step : steps) {
      if (step.request.url == request.url) return;
    }
    steps.push_back({std::move(request), search});
  };
  if (!song.album.empty()) add(lrclib_request(base, song), false);
  add(lrclib_request(base, song, AlbumInQuery::kLeftOut), false);
  add(lrclib_request(base, cleaned, AlbumInQuery::kLeftOut), false);
  add(lrclib_search_request(base, cleaned), true);
  if (steps.size() > size_t(kMaxLrclibRequests)) {
    steps.resize(size_t(kMaxLrclibRequests));
  }
  return steps;
}

}  // namespace

LyricsAnswer look_up_on_lrclib(HttpClient& http, std::string_view base,
                               const Song& song) {
  const auto deadline = SteadyTime::now() + kLyricsLookupLimit;
  std::optional<LyricsAnswer> failure;
  for (Step& step : steps_for(base, song)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - SteadyTime::now());
    if (left < kLeastRequestTime) {
      if (!failure) failure = LyricsAnswer::failed("lookup ran out of time");
      break;
    }
    // The step's own limit still holds when it is the shorter one: with 1200 ms left, a limit of
    // 5000 ms becomes 1200.
    step.request.limit = std::min(step.request.limit, left);
    HttpResponse response = http.send(step.request);
    // Rows are matched against the song as the player named it, not the cleaned names the search
    // was sent with.
    LyricsAnswer answer = step.search ? read_lrclib_search_reply(response, song)
                                      : read_lrclib_reply(response);
    if (answer.kind == LyricsAnswer::Kind::kFound) return answer;
    if (answer.kind == LyricsAnswer::Kind::kFailed && !failure) {
      failure = std::move(answer);
    }
  }
  if (failure) return std::move(*failure);
  return LyricsAnswer::not_found();
}

}  // namespace quillmere
