/*
 * Checks for an advert in order of evidence: a marker in the reference, then a telltale title,
 * then missing artist and album.
 */
#include "advert.h"

#include <string>

#include "text.h"

namespace quillmere {

bool is_advert(std::string_view title, std::string_view artist,
               std::string_view album, std::string_view track_ref) {
  std::string ref = ascii_lower(track_ref);
  if (ref.find(":ad:") != std::string::npos ||
      ref.find("/ad/") != std::string::npos) {
    return true;
  }
  std::string t = trim(title);
  std::string a = trim(artist);
  std::string t_lower = ascii_lower(t);
  std::string a_lower = ascii_lower(a);
  if ((t_lower == "advertisement" || t_lower == "spotify") &&
      (a_lower.empty() || a_lower == "spotify")) {
    return true;
  }
  // A blank title is no advert, nor is "Spotify connected", which the snapshot shows when the
  // player gives no title.
  return !t.empty() && a.empty() && trim(album).empty() &&
         t_lower != "spotify connected";
}

}  // namespace quillmere
