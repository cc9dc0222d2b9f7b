/*
 * Finds a song's lyrics in a local folder, working from an index of file names and opening a file
 * when its lyrics are wanted. find() takes the lock, lets refresh() decide whether to list the
 * folder again, gathers the files under the song's key and reads them best first until one gives
 * lyrics. The private methods take no lock and rely on find() holding it, since the index, the
 * stamps and the set of logged messages are shared. list() sets the resolved folder path that
 * read() checks files against, so it has to come first.
 */
#include "lyric_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <system_error>

#include "lyric_text.h"
#include "result.h"
#include "text.h"
#include "unique_fd.h"

namespace quillmere {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

std::int64_t nanos_of(const timespec& t) {
  return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// A folder time this close to now may still change within its tick.
bool is_recent(std::int64_t stamp) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A stamp ahead of the clock gives a negative difference and counts as recent too, so such a
  // folder is listed at every check until the clock has passed it by two seconds.
  return nanos_of(now) - stamp < 2'000'000'000;
}

// The path an open descriptor leads to, every link followed.
std::string real_path_of(int fd) {
  char buf[4096];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // readlink does not report a cut-off path, so a result that fills the buffer is refused. The
  // empty path returned then fails is_inside().
  if (n <= 0 || size_t(n) >= sizeof buf) return {};
  return std::string(buf, size_t(n));
}

// Compares text alone, so both paths must be resolved already. The slash at the end of the prefix
// keeps "/music/Lyrics2/a.lrc" from counting as inside "/music/Lyrics".
bool is_inside(const std::string& path, const std::filesystem::path& folder) {
  std::string prefix = folder.string();
  if (prefix.empty()) return false;
  if (prefix.back() != '/') prefix.push_back('/');
  return path.compare(0, prefix.size(), prefix) == 0;
}

// The bytes of one file, checked before they are read: a regular file
// inside `folder` (links followed), within the size limit. Opened without
// waiting, so a pipe put there cannot hold the request.
Result<std::string> file_bytes(const std::filesystem::path& file,
                               const std::filesystem::path& folder) {
  UniqueFd fd(
      ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return failure(std::string("cannot be opened: ") + strerror(errno));
  struct stat st {};
  // These checks ask the open descriptor and not the path, so they hold for the very file that is
  // read, even if its name is given to another meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return failure("is no regular file");
  }
  if (!is_inside(real_path_of(fd.get()), folder)) {
    return failure("is a link leading outside the folder");
  }
  // Room for one byte past the limit: a file of exactly 524,288 bytes passes, while a larger one
  // fills the extra byte and is refused without reading on.
  std::string bytes(kMaxLyricFileBytes + 1, '\0');
  size_t have = 0;
  while (have < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return failure(std::string("cannot be read: ") + strerror(errno));
    if (n == 0) break;
    have += size_t(n);
  }
  if (have > kMaxLyricFileBytes) return failure("is larger than 512 KiB");
  bytes.resize(have);
  return bytes;
}

// The text of a file's bytes: UTF-8, its byte order mark dropped.
Result<std::string> utf8_text(std::string bytes) {
  std::string_view view(bytes);
  if (view.substr(0, 2) == "\xFF\xFE" || view.substr(0, 2) == "\xFE\xFF") {
    return failure("is UTF-16, not UTF-8");
  }
  if (view.substr(0, 3) == "\xEF\xBB\xBF") bytes.erase(0, 3);
  // A zero byte is valid UTF-8, so it needs a test of its own.
  if (bytes.find('\0') != std::string::npos || !is_valid_utf8(bytes)) {
    return failure("is not UTF-8 text");
  }
  return bytes;
}

// LRC's tags ("[ar: Artist]", "[offset: 200]") are no lyrics.
bool is_tag_line(std::string_view line) {
  std::string_view t = line;
  while (!t.empty() && (t.back() == '\r' || t.back() == ' '))
    t.remove_suffix(1);
  return t.size() > 2 && t.front() == '[' && t.back() == ']' &&
         (is_ascii_letter(t[1]) || t[1] == '#');
}

// Once a timed line parses, the plain text is made from the timed lines alone and the rest of the
// file is left out.
Lyrics lyrics_of_text(std::string_view text) {
  Lyrics lyrics;
  lyrics.synced = parse_synced_lyrics(text);
  if (!lyrics.synced.empty()) {
    lyrics.plain = plain_of_synced(lyrics.synced);
    return lyrics;
  }
  std::string kept;
  // A lone "\r" stays in its line here: the tidying below splits it, after
  // the tag lines have gone.
  for (std::string_view line : split_lines(text, LineEnds::kNewline)) {
    if (!is_tag_line(line)) kept.append(line).push_back('\n');
  }
  lyrics.plain = tidy_plain_lyrics(kept);
  return lyrics;
}

}  // namespace

Result<Lyrics> lyrics_from_file_bytes(std::string bytes) {
  auto text = utf8_text(std::move(bytes));
  if (!text) return failure(text.error());
  Lyrics lyrics = lyrics_of_text(*text);
  if (lyrics.synced.empty() && lyrics.plain.empty()) {
    return failure("holds no lyrics");
  }
  return lyrics;
}

LyricFiles::LyricFiles(std::filesystem::path dir, const Clock& clock,
                       const Log& log)
    : dir_(std::move(dir)), clock_(clock), log_(log) {}

void LyricFiles::log_once(const std::string& message) {
  // The whole message is remembered, so a file that later fails for another reason is logged
  // again.
  if (!logged_.insert(message).second) return;
  log_.log("lyrics folder: " + message);
}

void LyricFiles::skip(const std::string& name, const std::string& why) {
  log_once(outside_text(name) + " " + why + ", skipped");
}

void LyricFiles::refresh(Clock::TimePoint now) {
  if (checked_at_ && now - *checked_at_ < kLyricFolderCheckInterval) return;
  const bool first = !checked_at_;
  checked_at_ = now;
  struct stat st {};
  Stamp stamp;
  if (::stat(dir_.c_str(), &st) == 0) {
    stamp = nanos_of(st.st_mtim);
  } else if (errno != ENOENT) {
    skip(dir_.string(), std::string("cannot be read: ") + strerror(errno));
  }
  if (!first && stamp == listed_ && !unsettled_) return;
  list(stamp);
}

void LyricFiles::list(const Stamp& stamp) {
  // Names read before are not read again: a folder of thousands changes by
  // a file or two.
  std::map<std::string, LyricFileName> known;
  for (auto& [key, file] : by_key_) {
    // Copied before the entry is moved, so the key does not depend on which of the two the map
    // builds first.
    std::string name = file.name;
    known.emplace(std::move(name), std::move(file));
  }
  by_key_.clear();
  // This stamp was taken before the folder is opened, so a file added during the listing can still
  // show as a newer time at the next check.
  listed_ = stamp;
  unsettled_ = false;
  if (!stamp) return;
  UniqueDir dir(::opendir(dir_.c_str()));
  if (!dir) {
    skip(dir_.string(), std::string("cannot be read: ") + strerror(errno));
    return;
  }
  std::error_code ec;
  // On an error the path comes out empty, and is_inside() then refuses every file.
  real_dir_ = std::filesystem::canonical(dir_, ec);
  unsettled_ = is_recent(*stamp);
  while (const dirent* entry = ::readdir(dir.get())) {
    // Names that were in the index are found here. The others are judged afresh at each listing,
    // and log_once() keeps a repeated complaint out of the log.
    auto before = known.find(entry->d_name);
    LyricFileName file = before != known.end()
                             ? std::move(before->second)
                             : read_lyric_file_name(entry->d_name);
    if (file.verdict == LyricFileName::Verdict::kUnfoldable) {
      skip(file.name, "has a name that names no song");
    }
    if (file.verdict != LyricFileName::Verdict::kLyrics) continue;
    std::string key = file.key;
    by_key_.emplace(std::move(key), std::move(file));
  }
}

// The pointers lead into by_key_ and hold until the next list(), which moves its entries out and
// clears it.
std::vector<const LyricFileName*> LyricFiles::candidates(
    const Song& song) const {
  std::vector<const LyricFileName*> files;
  std::string key = song_file_key(song);
  if (key.empty()) return files;
  auto [first, last] = by_key_.equal_range(key);
  for (auto it = first; it != last; ++it) files.push_back(&it->second);
  order_lyric_files(files, song);
  return files;
}

std::optional<Lyrics> LyricFiles::read(const LyricFileName& file) {
  auto bytes = file_bytes(dir_ / file.name, real_dir_);
  if (!bytes) {
    skip(file.name, bytes.error());
    return std::nullopt;
  }
  auto lyrics = lyrics_from_file_bytes(std::move(bytes).value());
  if (!lyrics) {
    skip(file.name, lyrics.error());
    return std::nullopt;
  }
  return std::move(lyrics).value();
}

void LyricFiles::note_alike(const std::vector<const LyricFileName*>& files,
                            const LyricFileName& used) {
  for (const LyricFileName* other : files) {
    // "A - B.lrc" and "A - B.txt" share a stem and are not reported; this also passes over the
    // used file itself.
    if (other->stem == used.stem) continue;
    log_once(outside_text(used.name) + " and " + outside_text(other->name) +
             " fold to the same name; using " + outside_text(used.name));
  }
}

std::optional<Lyrics> LyricFiles::find(const Song& song) {
  std::lock_guard lock(lock_);
  if (dir_.empty()) return std::nullopt;
  refresh(clock_.now());
  std::vector<const LyricFileName*> files = candidates(song);
  for (const LyricFileName* file : files) {
    std::optional<Lyrics> lyrics = read(*file);
    if (!lyrics) continue;
    note_alike(files, *file);
    return lyrics;
  }
  return std::nullopt;
}

}  // namespace quillmere
