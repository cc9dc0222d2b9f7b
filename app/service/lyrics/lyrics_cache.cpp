#include "lyrics_cache.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

#include "data_files.h"
#include "json_members.h"
#include "private_folder.h"

namespace quillmere {
namespace {

// The two endings keep the sweeps apart: trimming looks at the first, the clean-up of twins at the
// second. A twin such as "ab12.json.4711.tmp" is therefore not counted against the cap.
constexpr std::string_view kEntrySuffix = ".json";
constexpr std::string_view kTwinSuffix = ".tmp";

// The length in whole seconds, as files written before lengths kept their
// decimals name it, so those answers are still found.
Json song_json(const Song& song) {
  return {{"title", song.title},
          {"artist", song.artist},
          {"album", song.album},
          {"duration", std::lround(song.duration)}};
}

// "Not found" from a lookup that asked by the names as given only; the
// lookup now also asks without the album and with cleaned names, so such
// an answer is asked again.
constexpr int kLookupGeneration = 2;

// The names are hashed: they are outside text of any length and any
// characters, and a file name must be neither.
std::string hex_sha256(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(),
                 nullptr) != 1) {
    return {};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0xa3 becomes "a3"; a SHA-256 digest gives 64 characters.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

bool ends_with(const std::string& name, std::string_view suffix) {
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string lyrics_song_key(const Song& song) {
  return hex_sha256(song_json(song).dump());
}

LyricsCache::LyricsCache(std::filesystem::path dir, std::uintmax_t cap)
    : dir_(std::move(dir)), cap_(cap) {}

std::filesystem::path LyricsCache::file_for(const Song& song) const {
  return dir_ / (lyrics_song_key(song) + std::string(kEntrySuffix));
}

std::optional<LyricsAnswer> LyricsCache::find(const Song& song) const {
  if (dir_.empty()) return std::nullopt;
  const auto file = file_for(song);
  auto stored = read_json_file(file);
  if (!stored || !stored->is_object()) return std::nullopt;
  if (member_or_null(*stored, "song") != song_json(song)) return std::nullopt;
  const Json& found = member_or_null(*stored, "found");
  if (!found.is_boolean()) return std::nullopt;
  std::optional<LyricsAnswer> answer;
  if (!found.get<bool>()) {
    const Json& generation = member_or_null(*stored, "lookup");
    if (!generation.is_number_integer() ||
        generation.get<int>() < kLookupGeneration) {
      return std::nullopt;
    }
    answer = LyricsAnswer::not_found();
  } else if (auto lyrics =
                 lyrics_from_json(member_or_null(*stored, "lyrics"))) {
    answer = LyricsAnswer::found(std::move(*lyrics));
  } else {
    return std::nullopt;
  }
  // A song asked about again counts as new, so the cap drops what has not
  // been played for the longest time.
  std::error_code ec;
  std::filesystem::last_write_time(
      file, std::filesystem::file_time_type::clock::now(), ec);
  return answer;
}

void LyricsCache::keep(const Song& song, const LyricsAnswer& answer) {
  if (dir_.empty() || answer.kind == LyricsAnswer::Kind::kFailed) return;
  Json entry = {{"song", song_json(song)},
                {"found", answer.kind == LyricsAnswer::Kind::kFound},
                {"lookup", kLookupGeneration}};
  if (answer.kind == LyricsAnswer::Kind::kFound) {
    entry["lyrics"] = lyrics_json(answer.lyrics);
  }
  const std::string name = file_for(song).filename().string();
  // A twin of our own: another copy of the program may share this folder.
  const std::string twin =
      name + "." + std::to_string(::getpid()) + std::string(kTwinSuffix);
  std::lock_guard guard(write_lock_);
  // The folders tell which songs the person played.
  if (!make_own_folder(dir_, ::geteuid(), MissingParents::kPrivate)) return;
  if (!write_file_atomically(dir_, name, twin, stored_json(entry))) return;
  drop_oldest_past_cap();
}

void LyricsCache::drop_oldest_past_cap() const {
  struct Entry {
    std::filesystem::file_time_type when;
    std::uintmax_t size;
    std::filesystem::path path;
  };
  std::vector<Entry> entries;
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator(dir_, ec)) {
    if (!ends_with(item.path().filename().string(), kEntrySuffix)) continue;
    // Each file has its own error code, so one that vanishes during the walk is skipped without
    // affecting the others.
    std::error_code item_ec;
    if (!item.is_regular_file(item_ec)) continue;
    auto size = item.file_size(item_ec);
    if (item_ec) continue;
    auto when = item.last_write_time(item_ec);
    if (item_ec) continue;
    entries.push_back({when, size, item.path()});
    total += size;
  }
  if (total <= cap_) return;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // The path breaks ties, which keeps the order fixed when times are equal.
    return a.when != b.when ? a.when < b.when : a.path < b.path;
  });
  for (const Entry& entry : entries) {
    if (total <= cap_) break;
    // With a cap of 100 and sizes 50, 40 and 30 from oldest to newest, the total of 120 drops to
    // 70 after one removal and the loop stops. A file that was not removed stays in the total, so
    // the next one is tried.
    if (std::filesystem::remove(entry.path, ec)) total -= entry.size;
  }
}

void LyricsCache::remove_stale_twins() const {
  if (dir_.empty()) return;
  std::error_code ec;
  // A folder that cannot be opened gives an empty loop, so a cache not yet created is no error.
  for (const auto& item : std::filesystem::directory_iterator(dir_, ec)) {
    if (!ends_with(item.path().filename().string(), kTwinSuffix)) continue;
    std::error_code remove_ec;
    std::filesystem::remove(item.path(), remove_ec);
  }
}

}  // namespace quillmere
