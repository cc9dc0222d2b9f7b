/*
 * Maps request paths to regular files under one root folder and turns them into replies, answering
 * 404 for whatever cannot be resolved, opened or read. serve wraps serve_file, so the framing
 * headers go on its 404 and 304 replies as well as on files. serve_file asks resolve for a real
 * path, then takes size, time and content from one open descriptor. The root is set in the
 * constructor and only read afterwards by the const methods.
 */
#include "static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>

#include "text.h"
#include "unique_fd.h"

namespace quillmere {
namespace {

// Enough for every file the page is made of.
constexpr off_t kMaxFileSize = 64 * 1024 * 1024;

std::string content_type_for(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // The table's keys are lower case, so the extension is lowered first: LOGO.PNG finds image/png.
  auto it = types.find(ascii_lower(file.extension().string()));
  return it == types.end() ? "application/octet-stream" : it->second;
}

// Reads exactly `size` bytes at explicit offsets, continuing after short reads. A file that shrank
// since it was measured hits end of file early and fails; one that grew is cut at `size`.
bool read_whole(int fd, off_t size, std::string& out) {
  out.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd, out.data() + done, out.size() - done,
                        static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

StaticFiles::StaticFiles(std::filesystem::path web_dir) {
  std::error_code ec;
  // resolve compares link-free paths with root_, so links in the root must be resolved too. The
  // weak form also accepts a folder that does not exist yet.
  auto canonical = std::filesystem::weakly_canonical(web_dir, ec);
  root_ = ec ? std::move(web_dir) : std::move(canonical);
}

std::filesystem::path StaticFiles::resolve(std::string_view raw_path) const {
  std::string_view path = raw_path;
  if (size_t cut = path.find_first_of("?#"); cut != std::string_view::npos) {
    path = path.substr(0, cut);
  }
  // Decoding first means an encoded slash or dot is judged like a plain one.
  std::string decoded = percent_decode(path);
  // System calls end a path at the first NUL, so the name they see would be shorter than the one
  // judged here.
  if (decoded.find('\0') != std::string::npos) return {};
  std::filesystem::path file = root_;
  size_t start = 0;
  // For "/a/../b.js" the segments are "", "a", ".." and "b.js", giving root_/a/b.js: ".." is
  // dropped, not climbed. After the last segment, start becomes size + 1, which ends the loop.
  while (start <= decoded.size()) {
    size_t slash = decoded.find('/', start);
    std::string segment = decoded.substr(
        start, slash == std::string::npos ? std::string::npos : slash - start);
    start = slash == std::string::npos ? decoded.size() + 1 : slash + 1;
    if (segment.empty() || segment == "." || segment == "..") continue;
    if (segment.find('\\') != std::string::npos) return {};
    file /= segment;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) file /= "index.html";
  // A link inside the folder must not lead out of it.
  auto real = std::filesystem::canonical(file, ec);
  // canonical needs the file to exist, so a missing one ends here.
  if (ec) return {};
  // With root /w, /w/a.js becomes "a.js" and passes, while /x/a.js becomes "../x/a.js" and is
  // refused. The comparison goes by whole components, so /w2 does not count as inside /w.
  auto rel = real.lexically_relative(root_);
  if (rel.empty() || *rel.begin() == "..") return {};
  if (!std::filesystem::is_regular_file(real, ec)) return {};
  return real;
}

Reply not_found_reply() {
  return error_page(404, "Not found", "There is no such page here.");
}

std::string http_date(std::time_t t) {
  std::tm gmt{};
  gmtime_r(&t, &gmt);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  // Fixed name tables keep the date in English; strftime's names would follow the locale. tm_year
  // counts from 1900.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                days[gmt.tm_wday], gmt.tm_mday, months[gmt.tm_mon],
                gmt.tm_year + 1900, gmt.tm_hour, gmt.tm_min, gmt.tm_sec);
  return buf;
}

std::optional<std::time_t> parse_http_date(std::string_view text) {
  std::string s(text);
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // strptime stops at the first character it did not use, so text after "GMT" makes the date
  // invalid.
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  return timegm(&tm);
}

Reply StaticFiles::serve(const Request& request) const {
  Reply reply = serve_file(request);
  // The page's controls act at one click; a foreign page must not lay its own
  // content over them in a frame. The older header covers engines that do not
  // know frame-ancestors.
  reply.headers.emplace_back("Content-Security-Policy",
                             "frame-ancestors 'none'");
  reply.headers.emplace_back("X-Frame-Options", "DENY");
  return reply;
}

Reply StaticFiles::serve_file(const Request& request) const {
  auto file = resolve(request.path);
  if (file.empty()) return not_found_reply();
  UniqueFd opened(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!opened) return not_found_reply();
  int fd = opened.get();
  struct stat st {};
  // Checked on the descriptor, because the path may name another file since resolve looked at it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > kMaxFileSize) {
    return not_found_reply();
  }
  Reply reply;
  reply.content_type = content_type_for(file);
  reply.headers.emplace_back("Last-Modified", http_date(st.st_mtime));
  if (auto since = request.header("If-Modified-Since")) {
    // Equal times count as unchanged, since the client sends back the Last-Modified it was given.
    // A date that does not parse is ignored and the file is sent whole.
    if (auto t = parse_http_date(*since); t && st.st_mtime <= *t) {
      reply.status = 304;
      reply.content_type.clear();
      return reply;
    }
  }
  if (!read_whole(fd, st.st_size, reply.body)) return not_found_reply();
  // HEAD still reads the file: the server takes Content-Length from the body's size and then
  // leaves the body out.
  reply.omit_body = request.method == "HEAD";
  return reply;
}

}  // namespace quillmere
