#pragma once

#include <filesystem>

#include "http_types.h"

namespace quillmere {

// Serves the page's files from one folder, never anything outside it.
class StaticFiles {
 public:
  explicit StaticFiles(std::filesystem::path web_dir);

  // GET, POST and HEAD of any path that is not a route; no reply of it may be
  // shown inside another site's frame.
  Reply serve(const Request& request) const;

  // The file a request path maps to, or empty when there is none.
  std::filesystem::path resolve(std::string_view path) const;

 private:
  Reply serve_file(const Request& request) const;

  std::filesystem::path root_;
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string http_date(std::time_t t);
// Parses an HTTP date; nullopt when it is not one.
std::optional<std::time_t> parse_http_date(std::string_view text);

Reply not_found_reply();

}  // namespace quillmere
