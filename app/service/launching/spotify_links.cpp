/*
 * Judges Spotify links by their text alone: spotify_target passes a trimmed link only when its
 * prefix and every later character are allowed, while track_id scans any text for an id, player
 * metadata included.
 */
#include "spotify_links.h"

#include <algorithm>

#include "text.h"

namespace quillmere {
namespace {

constexpr size_t kMaxLinkBody = 400;

// 1 to 400 characters, each a letter, a digit or one of `extra`.
bool is_link_body(std::string_view body, std::string_view extra) {
  if (body.empty() || body.size() > kMaxLinkBody) return false;
  return std::all_of(body.begin(), body.end(), [&](char c) {
    return is_ascii_alnum(c) || extra.find(c) != std::string_view::npos;
  });
}

}  // namespace

std::string spotify_target(std::string_view uri) {
  std::string link = trim_whitespace(uri);
  std::string_view view = link;
  constexpr std::string_view kUriPrefix = "spotify:";
  // The URI form allows no "/", "?" or "&", which only the web form below accepts; spaces fail in
  // both.
  if (view.starts_with(kUriPrefix) &&
      is_link_body(view.substr(kUriPrefix.size()), ":%._~+-")) {
    return link;
  }
  const std::string web_prefix =
      "https://" + std::string(kSpotifyWebHost) + "/";
  if (view.starts_with(web_prefix) &&
      is_link_body(view.substr(web_prefix.size()), "/_?=&%.~+-")) {
    return link;
  }
  return {};
}

std::optional<std::string> track_id(std::string_view text) {
  constexpr std::string_view kWord = "track";
  constexpr size_t kIdLength = 22;
  for (size_t at = text.find(kWord); at != std::string_view::npos;
       at = text.find(kWord, at + 1)) {
    size_t sep = at + kWord.size();
    if (sep >= text.size() || (text[sep] != ':' && text[sep] != '/')) continue;
    // substr stops at the end of the text, so a short id fails the size test; of a longer run, the
    // first 22 characters are taken.
    std::string_view id = text.substr(sep + 1, kIdLength);
    if (id.size() == kIdLength &&
        std::all_of(id.begin(), id.end(), is_ascii_alnum)) {
      return std::string(id);
    }
  }
  return std::nullopt;
}

}  // namespace quillmere
