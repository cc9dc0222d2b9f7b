/*
 * Turns a query into one JSON reply from one kind of source. A usable account is asked first, and
 * its answer is final unless it says to use other sources. Next come the developer credentials
 * when both are set, and otherwise the two catalogues, asked side by side and interleaved. A
 * failure of the chosen source becomes the reply's `error`; the credentials search does not fall
 * back to the catalogues. Credential and catalogue results are ranked here before they are cut to
 * MAX_RESULTS, while account results are only cut.
 */
#include "track_search.h"

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <set>

#include "json_members.h"
#include "ranking.h"
#include "text.h"

namespace quillmere {
namespace {

constexpr std::string_view kSpotifySource = "Spotify";
constexpr std::string_view kCatalogueSource = "Music catalogue";
constexpr std::string_view kRateLimited =
    "Search rate limit reached. Try again later.";
constexpr std::string_view kUnavailable =
    "Search is unavailable. Check your internet connection and try again.";

constexpr int kAppleLimit = 200;
constexpr int kDeezerPage = 100;
// Two pages of 100 ask Deezer for as many songs as the single Apple request of 200.
constexpr int kDeezerPages = 2;
// Development Mode apps may ask for at most ten results per request.
constexpr int kSpotifyPage = 10;
// With ten results a page, five pages ask for at most 50 tracks.
constexpr int kSpotifyPages = 5;

// Whether a member holds something: the services mark an error by a present,
// non-empty value, whatever its type.
bool holds_something(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      // Every kind of number goes through double, so 0 and 0.0 both count as nothing.
      return value.get<double>() != 0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    default:
      // Arrays and objects end up here, so an `error` of {} or [] does not turn a good answer into
      // a refusal.
      return !value.empty();
  }
}

// The country in a locale name: the first "_" or "-" followed by exactly two
// letters that end the name or come before "." or "@" (sl_SI.UTF-8 -> SI).
std::optional<std::string> country_in(std::string_view locale) {
  // The bound keeps both letters inside the name, so an empty name or "C" runs no round at all. A
  // candidate that fails only moves the search on: in "zh_Hant_TW" the first "_" is followed by
  // "Ha" and then "n", so the second one decides and gives TW.
  for (size_t i = 0; i + 2 < locale.size(); ++i) {
    if (locale[i] != '_' && locale[i] != '-') continue;
    if (!is_ascii_letter(locale[i + 1]) || !is_ascii_letter(locale[i + 2])) {
      continue;
    }
    size_t after = i + 3;
    if (after < locale.size() && locale[after] != '.' && locale[after] != '@') {
      continue;
    }
    return ascii_upper(locale.substr(i + 1, 2));
  }
  return std::nullopt;
}

// Two catalogue items are the same song when their titles match apart from
// letter case and spacing and their first artists match apart from case.
std::pair<std::string, std::string> duplicate_key(const Json& item) {
  // Only the text before the first comma counts. Without a comma `find` gives npos and `substr`
  // keeps the whole text, so "First, Second" and "first" share a key when their titles match.
  std::string artist = fold_case(text_of(item, "artist"));
  artist =
      trim_whitespace(std::string_view(artist).substr(0, artist.find(',')));
  return {normalize_query(text_of(item, "title")), std::move(artist)};
}

// Deezer's item, then Apple's, at each position; a song already taken is not
// taken again.
std::vector<Json> merge_catalogues(const std::vector<Json>& deezer,
                                   const std::vector<Json>& apple) {
  std::vector<Json> merged;
  std::set<std::pair<std::string, std::string>> seen;
  size_t longest = std::max(deezer.size(), apple.size());
  // Position by position, Deezer's [a, b, c] and Apple's [b, d] give a, b, d, c: Apple's b is
  // taken in the first round, so Deezer's b in the second is the repeat that gets dropped.
  for (size_t i = 0; i < longest; ++i) {
    for (const auto* list : {&deezer, &apple}) {
      // The shorter list has run out; the longer one goes on alone.
      if (i >= list->size()) continue;
      if (seen.insert(duplicate_key((*list)[i])).second) {
        merged.push_back((*list)[i]);
      }
    }
  }
  return merged;
}

Json track_item(std::string title, std::string artist, std::string album,
                std::string art) {
  Json item = Json::object();
  item["title"] = std::move(title);
  item["artist"] = std::move(artist);
  item["album"] = std::move(album);
  item["art"] = std::move(art);
  return item;
}

std::string error_text(const WebFailure& failure, std::string_view source) {
  switch (failure.kind) {
    case WebFailure::Kind::kRejected:
      // The rate limit is tested before the general text because it is the one rejection where
      // waiting helps, and its message leaves out the source and the status.
      if (failure.status == 429) return std::string(kRateLimited);
      return std::string(source) + " search was rejected (" +
             std::to_string(failure.status) + ").";
    case WebFailure::Kind::kNotJson:
      return failure.detail;
    case WebFailure::Kind::kUnavailable:
      break;
  }
  // Details of an unreachable service, such as "not asked", are not passed on; the person gets the
  // general advice instead.
  return std::string(kUnavailable);
}

Json search_reply(std::vector<Json> results, std::string_view source,
                  std::optional<std::string> error = std::nullopt) {
  // The cut comes off the end, so a caller has to put its results in order before they get here.
  if (results.size() > MAX_RESULTS) results.resize(MAX_RESULTS);
  Json reply = Json::object();
  // Set before the loop, so that a reply without results still carries an empty array instead of
  // lacking the member.
  reply["results"] = Json::array();
  for (Json& item : results) reply["results"].push_back(std::move(item));
  reply["source"] = std::string(source);
  if (error) reply["error"] = std::move(*error);
  return reply;
}

}  // namespace

SearchEnvironment search_environment_from_process() {
  // An unset variable and an empty one come out the same, which is what the emptiness tests on the
  // credentials rely on.
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
  };
  SearchEnvironment environment;
  environment.spotify_client_id = variable("SPOTIFY_CLIENT_ID");
  environment.spotify_client_secret = variable("SPOTIFY_CLIENT_SECRET");
  environment.locale_variables = {variable("LC_ALL"), variable("LC_MESSAGES"),
                                  variable("LANG")};
  environment.ctype_locale = [] {
    // A null second argument only asks for the name and changes nothing. The text belongs to the C
    // library and a later call may overwrite it, so it is copied at once.
    const char* name = std::setlocale(LC_CTYPE, nullptr);
    return name == nullptr ? std::string() : std::string(name);
  };
  return environment;
}

// The order of the members in the class matters: developer_tokens_ reads environment_ and
// addresses_, and developer_api_ refers to developer_tokens_, so each must be declared after what
// it uses. The parameters have been moved from by then, which is why the members are read instead.
TrackSearch::TrackSearch(HttpClient& http, const Clock& clock,
                         SpotifyAccount& account, SearchEnvironment environment,
                         SearchAddresses addresses)
    : http_(http),
      account_(account),
      environment_(std::move(environment)),
      addresses_(std::move(addresses)),
      developer_tokens_(
          clock, client_credentials_source(http, addresses_.spotify_accounts,
                                           environment_.spotify_client_id,
                                           environment_.spotify_client_secret,
                                           kSearchRequestLimit)),
      developer_api_(http, addresses_.spotify_api, SpaceEncoding::kPercent,
                     developer_tokens_) {}

Json TrackSearch::search_response(std::string_view query) {
  bool account_usable = account_.usable();
  // A blank query asks no service and gets an empty list without an error.
  if (trim_whitespace(query).empty()) {
    return search_reply({}, account_usable ? kSpotifySource : kCatalogueSource);
  }

  if (account_usable) {
    AccountSearch found = account_.search(query);
    switch (found.outcome) {
      case AccountSearchOutcome::kFound:
        return search_reply(std::move(found.items), kSpotifySource);
      case AccountSearchOutcome::kFailed:
        return search_reply({}, kSpotifySource, std::move(found.message));
      case AccountSearchOutcome::kUseOtherSources:
        break;  // Spotify blocks the app; the other sources still work
    }
  }

  std::string source(kCatalogueSource);
  std::vector<Json> results;
  if (!environment_.spotify_client_id.empty() &&
      !environment_.spotify_client_secret.empty()) {
    source = kSpotifySource;
    auto found = client_credentials_search(query);
    if (!found.ok()) {
      return search_reply({}, source, error_text(found.failure(), source));
    }
    results = std::move(found.value());
  } else {
    auto found = catalogue_search(query);
    if (!found.ok()) {
      return search_reply({}, source, error_text(found.failure(), source));
    }
    results = std::move(found.value().items);
    // The general label gives way to one that names the catalogues that answered.
    source = std::move(found.value().label);
  }
  // Ranking has to come before the cut in search_reply, since afterwards anything past MAX_RESULTS
  // is gone.
  rank_exact_matches(results, query);
  return search_reply(std::move(results), source);
}

WebOutcome<CatalogueResults> TrackSearch::catalogue_search(
    std::string_view query) {
  // Both start out as failures, so a result that is never filled in counts as a catalogue that did
  // not answer.
  WebOutcome<std::vector<Json>> apple = WebFailure::unavailable("not asked");
  WebOutcome<std::vector<Json>> deezer_items =
      WebFailure::unavailable("not asked");
  // Each task writes its own variable and needs no lock. The reads below rely on run_together
  // returning only when both tasks are done.
  run_together(
      {[&] { apple = itunes(query); }, [&] { deezer_items = deezer(query); }});

  // A catalogue that failed is simply left out.
  std::vector<std::string> answered;
  if (apple.ok()) answered.push_back("Apple");
  if (deezer_items.ok()) answered.push_back("Deezer");
  // This takes two failures. A catalogue that answered with no songs still counts, and the search
  // then succeeds with an empty list.
  if (answered.empty()) return WebFailure::unavailable("no catalogue answered");

  CatalogueResults results;
  results.items = merge_catalogues(
      deezer_items.ok() ? deezer_items.value() : std::vector<Json>{},
      apple.ok() ? apple.value() : std::vector<Json>{});
  // Apple is named first in the label, although Deezer's item leads at each position of the list.
  results.label = answered.size() == 2
                      ? answered[0] + " + " + answered[1] + " catalogues"
                      : answered[0] + " catalogue";
  return results;
}

WebOutcome<std::vector<Json>> TrackSearch::itunes(std::string_view query) {
  HttpRequest request;
  request.url = addresses_.apple + "/search?" +
                form_encode({{"entity", "song"},
                             {"limit", std::to_string(kAppleLimit)},
                             {"term", std::string(query)},
                             {"country", system_country()}});
  request.headers = {{"User-Agent", std::string(kSearchUserAgent)}};
  request.limit = kSearchRequestLimit;
  auto reply = fetch_json(http_, request);
  if (!reply.ok()) return reply.failure();

  std::vector<Json> items;
  const Json& results = member_or_null(reply.value(), "results");
  // An answer without a `results` array counts as no songs found, not as a failure.
  if (!results.is_array()) return items;
  for (const Json& song : results) {
    std::string title = text_of(song, "trackName");
    if (title.empty()) continue;
    // Apple names the picture size in the address; 100 pixels look blurred.
    std::string art =
        replace_all(text_of(song, "artworkUrl100"), "100x100bb", "400x400bb");
    items.push_back(track_item(std::move(title), text_of(song, "artistName"),
                               text_of(song, "collectionName"),
                               std::move(art)));
  }
  return items;
}

WebOutcome<std::vector<Json>> TrackSearch::deezer_page(std::string_view query,
                                                       int index, bool& more) {
  // Cleared before any early return, so that no failed page can ask for another one.
  more = false;
  HttpRequest request;
  request.url = addresses_.deezer + "/search?" +
                form_encode({{"q", std::string(query)},
                             {"limit", std::to_string(kDeezerPage)},
                             {"index", std::to_string(index)}});
  request.headers = {{"User-Agent", std::string(kSearchUserAgent)}};
  request.limit = kSearchRequestLimit;
  auto reply = fetch_json(http_, request);
  if (!reply.ok()) return reply.failure();
  const Json& page = reply.value();
  if (!page.is_object())
    return WebFailure::unavailable("Deezer answered with no object");
  // Deezer reports refusals (quota, bad query) inside a 200 answer.
  if (holds_something(member_or_null(page, "error"))) {
    return WebFailure::unavailable("Deezer answered with an error");
  }

  std::vector<Json> items;
  const Json& data = member_or_null(page, "data");
  if (!data.is_array()) return items;
  for (const Json& song : data) {
    std::string title = text_of(song, "title");
    if (title.empty()) continue;
    const Json& album = member_or_null(song, "album");
    items.push_back(track_item(
        std::move(title), text_of(member_or_null(song, "artist"), "name"),
        text_of(album, "title"), text_of(album, "cover_medium")));
  }
  // The size is that of the raw page, before untitled songs were skipped: 100 entries with 3
  // untitled ones yield 97 items and still count as a full page. A shorter page ends the search
  // even if it names a next one.
  more =
      data.size() >= static_cast<size_t>(kDeezerPage) && page.contains("next");
  return items;
}

WebOutcome<std::vector<Json>> TrackSearch::deezer(std::string_view query) {
  std::vector<Json> items;
  for (int page = 0; page < kDeezerPages; ++page) {
    bool more = false;
    // The index counts songs, not pages: page 0 starts at 0 and page 1 at 100.
    auto found = deezer_page(query, page * kDeezerPage, more);
    if (!found.ok()) return found.failure();  // earlier pages go too
    for (Json& item : found.value()) items.push_back(std::move(item));
    if (!more) break;
  }
  return items;
}

WebOutcome<std::string> TrackSearch::spotify_token() {
  return developer_tokens_.token();
}

WebOutcome<std::vector<Json>> TrackSearch::client_credentials_search(
    std::string_view query) {
  auto token = spotify_token();
  if (!token.ok()) return token.failure();
  const SearchPaging paging{kSpotifyPage, kSpotifyPages, system_country(),
                            MarketField::kAfterType,
                            PageFailures::kAnyPageFails};
  // One token serves all the pages. The callback holds it by reference, so it may only be called
  // while this function is running.
  return paged_track_search(
      query, paging, [this, &token](const QueryFields& fields) {
        return developer_api_.fetch(token.value(), "/search", fields,
                                    kSearchRequestLimit);
      });
}

std::string TrackSearch::system_country() const {
  // The first variable that names a country wins. LC_ALL set to "C" names none, so a LANG of
  // "sl_SI.UTF-8" still gives SI.
  for (const std::string& variable : environment_.locale_variables) {
    if (auto country = country_in(variable)) return *country;
  }
  // Calling an empty std::function would throw, so an environment built without one goes straight
  // to "US".
  if (environment_.ctype_locale) {
    if (auto country = country_in(environment_.ctype_locale())) return *country;
  }
  return "US";
}

}  // namespace quillmere
