/*
 * Turns a track or episode object from the Web API into the flat item of title, artist, album, art
 * and uri, and picks its picture. An episode's show fills in for the artist or album when those
 * come out empty. Empty fields do not reject an item; paged_track_search drops those without a uri
 * later.
 */
#include "spotify_track_items.h"

#include <algorithm>
#include <vector>

#include "json_members.h"

namespace quillmere {
namespace {

// A missing or non-numeric width counts as 0, so such a picture sorts ahead of those with a known
// width.
double width_of(const Json& image) {
  auto it = image.find("width");
  if (it == image.end() || !it->is_number()) return 0;
  return it->get<double>();
}

}  // namespace

std::string spotify_art(const Json& images, int wanted_width) {
  if (!images.is_array()) return {};
  std::vector<const Json*> usable_images;
  for (const Json& image : images) {
    if (!text_of(image, "url").empty()) usable_images.push_back(&image);
  }
  if (usable_images.empty()) return {};
  // Widths 640, 64 and 300 become 64, 300, 640: a wanted 300 takes the 300, while a wanted 700
  // finds none and falls back to the 640.
  std::stable_sort(
      usable_images.begin(), usable_images.end(),
      [](const Json* a, const Json* b) { return width_of(*a) < width_of(*b); });
  for (const Json* image : usable_images) {
    if (width_of(*image) >= wanted_width) return text_of(*image, "url");
  }
  return text_of(*usable_images.back(), "url");
}

std::optional<Json> spotify_track_item(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  const Json* album = object_member(item, "album");
  const Json* show = object_member(item, "show");

  std::string artist;
  if (const Json* artists = array_member(&item, "artists")) {
    for (const Json& entry : *artists) {
      std::string name = text_of(entry, "name");
      if (name.empty()) continue;
      if (!artist.empty()) artist += ", ";
      artist += name;
    }
  }
  if (artist.empty() && show != nullptr) artist = text_of(*show, "name");

  std::string album_name = album != nullptr ? text_of(*album, "name") : "";
  if (album_name.empty() && show != nullptr)
    album_name = text_of(*show, "name");

  std::string picture;
  // The first owner with a non-empty picture list decides, album before item before show.
  for (const Json* owner : {album, &item, show}) {
    const Json* images = array_member(owner, "images");
    if (images == nullptr || images->empty()) continue;
    picture = spotify_art(*images);
    break;
  }
  return Json{{"title", text_of(item, "name")},
              {"artist", artist},
              {"album", album_name},
              {"art", picture},
              {"uri", text_of(item, "uri")}};
}

}  // namespace quillmere
