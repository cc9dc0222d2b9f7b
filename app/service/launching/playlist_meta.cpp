/*
 * Turns a shared playlist link into a record with its address, playlist URI, title and cover. A
 * link that lacks the web host's playlist path is refused before any request goes out; otherwise
 * one oEmbed request is made and its JSON reply is checked step by step. The URI is cut from the
 * link's own text, not taken from the reply. Nothing is kept between calls.
 */
#include "playlist_meta.h"

#include <vector>

#include "spotify_links.h"
#include "text.h"
#include "web_fetch.h"

namespace quillmere {
namespace {

Json refused(std::string_view message) {
  return Json{{"ok", false}, {"message", message}};
}

// The path part of a link: after "scheme://host" when it has them, before
// any query or fragment.
std::string_view path_of(std::string_view link) {
  size_t scheme_end = link.find("://");
  if (scheme_end != std::string_view::npos) {
    std::string_view scheme = link.substr(0, scheme_end);
    bool is_scheme = !scheme.empty() &&
                     scheme.find_first_of(" /?#") == std::string_view::npos;
    if (is_scheme) {
      std::string_view rest = link.substr(scheme_end + 3);
      size_t path_start = rest.find_first_of("/?#");
      link = path_start == std::string_view::npos ? std::string_view()
                                                  : rest.substr(path_start);
    }
  }
  return link.substr(0, link.find_first_of("?#"));
}

// A member that must be text when present; null and missing read as empty.
Result<std::string> text_member(const Json& reply, const char* name) {
  auto it = reply.find(name);
  if (it == reply.end() || it->is_null()) return std::string();
  // A wrong type is a failure, while a missing member still gives a usable record with empty text.
  if (!it->is_string()) {
    return failure(std::string("the answer's ") + name + " is not text");
  }
  return it->get<std::string>();
}

}  // namespace

std::string playlist_uri(std::string_view link) {
  std::string_view path = path_of(link);
  std::vector<std::string_view> segments;
  size_t begin = 0;
  while (begin <= path.size()) {
    size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    // Empty segments are dropped, so doubled or trailing slashes do not shift the positions tested
    // below.
    if (end > begin) segments.push_back(path.substr(begin, end - begin));
    begin = end + 1;
  }
  if (segments.size() >= 2 && segments[0] == "playlist") {
    return "spotify:playlist:" + std::string(segments[1]);
  }
  return std::string(link);
}

Json playlist_meta(HttpClient& http, const ThrottledLog& log,
                   std::string_view link) {
  const std::string marker = std::string(kSpotifyWebHost) + "/playlist/";
  if (link.find(marker) == std::string_view::npos) {
    return refused("Paste a Spotify playlist URL.");
  }
  // The exact reason goes only to the log; the caller gets one fixed message for every failure
  // from here on.
  auto fail = [&](const std::string& why) {
    log.log("playlist: " + outside_text(why));
    return refused("Could not read playlist.");
  };

  HttpRequest request;
  // Fully encoded: the link is outside input and must stay one parameter.
  request.url = "https://" + std::string(kSpotifyWebHost) +
                "/oembed?url=" + percent_encode(link, "_.-~");
  request.headers = {{"User-Agent", std::string(kOembedUserAgent)}};
  request.limit = kOembedLimit;
  WebOutcome<Json> fetched = fetch_json(http, request);
  if (!fetched.ok()) {
    const WebFailure& failure = fetched.failure();
    switch (failure.kind) {
      case WebFailure::Kind::kUnavailable:
        return fail("no answer: " + failure.detail);
      case WebFailure::Kind::kRejected:
        return fail("HTTP " + std::to_string(failure.status));
      case WebFailure::Kind::kNotJson:
        return fail("the answer is not JSON");
    }
  }
  const Json& reply = fetched.value();
  if (!reply.is_object()) return fail("the answer is not a JSON object");
  Result<std::string> title = text_member(reply, "title");
  if (!title) return fail(title.error());
  Result<std::string> art = text_member(reply, "thumbnail_url");
  if (!art) return fail(art.error());

  std::string_view name = *title;
  // Cuts at the first "|", so "Road Trip | Spotify" becomes "Road Trip" once trimmed; without one,
  // find gives npos and the whole title stays.
  name = name.substr(0, name.find('|'));
  return Json{{"ok", true},
              {"url", std::string(link)},
              {"uri", playlist_uri(link)},
              {"title", trim_whitespace(name)},
              {"art", *art}};
}

}  // namespace quillmere
