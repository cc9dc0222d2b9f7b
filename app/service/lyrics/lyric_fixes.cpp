/*
 * Keeps corrections per song, a time offset and a choice of lyrics, in one JSON file with a copy
 * in memory. The copy is loaded at first use and answers the lookups from then on. A change works
 * on a second copy of the list, which replaces the one in memory once the file is written, so a
 * failed write leaves memory as it was. Order in the list is age: a changed song moves to the end,
 * and trimming takes from the front.
 */
#include "lyric_fixes.h"

#include <algorithm>
#include <cstdlib>

#include "data_files.h"
#include "json_members.h"

namespace quillmere {
namespace {

// The song keys are SHA-256 in hex; anything much longer is no key of ours.
constexpr size_t kMaxKeyLength = 128;

// A song in this state gets no entry, so setting both values back to their defaults removes it
// from the file.
bool nothing_fixed(const SongFixes& fixes) {
  return fixes.offset_ms == 0 &&
         fixes.choice.kind == LyricsChoice::Kind::kAutomatic;
}

Json entry_json(const std::string& key, const SongFixes& fixes) {
  Json entry = {{"song", key}, {"offsetMs", fixes.offset_ms}};
  if (fixes.choice.kind == LyricsChoice::Kind::kNone) entry["choice"] = "none";
  if (fixes.choice.kind == LyricsChoice::Kind::kChosen) {
    entry["choice"] = "lrclib";
    entry["lrclibId"] = fixes.choice.lrclib_id;
    entry["lyrics"] = lyrics_json(fixes.choice.lyrics);
  }
  return entry;
}

// A choice as stored; one that does not read whole counts as automatic.
LyricsChoice choice_of(const Json& entry) {
  const std::string kind = text_of(entry, "choice");
  if (kind == "none") return {LyricsChoice::Kind::kNone, 0, {}};
  if (kind != "lrclib") return {};
  const Json& id = member_or_null(entry, "lrclibId");
  if (!id.is_number_integer() || id.get<long long>() <= 0) return {};
  // The text was held to the reader's limits when it was chosen; it is read
  // again as outside text all the same, since anyone may edit the file.
  auto lyrics = lyrics_from_json(member_or_null(entry, "lyrics"));
  if (!lyrics) return {};
  return {LyricsChoice::Kind::kChosen, id.get<long long>(), std::move(*lyrics)};
}

int offset_of(const Json& entry) {
  const Json& offset = member_or_null(entry, "offsetMs");
  if (!offset.is_number_integer()) return 0;
  const long long ms = offset.get<long long>();
  if (std::llabs(ms) > kMaxLyricsOffsetMs) return 0;
  return valid_lyrics_offset(static_cast<int>(ms)) ? static_cast<int>(ms) : 0;
}

}  // namespace

// The step test works below zero too, as a negative multiple of the step also leaves a remainder
// of 0.
bool valid_lyrics_offset(int offset_ms) {
  return offset_ms >= -kMaxLyricsOffsetMs && offset_ms <= kMaxLyricsOffsetMs &&
         offset_ms % kLyricsOffsetStepMs == 0;
}

LyricFixes::LyricFixes(std::filesystem::path data_dir)
    : data_dir_(std::move(data_dir)) {}

// Callers must hold lock_, since the first call fills entries_ even from a const method. The list
// is created before the file is read, so a missing or unreadable file counts as an empty list and
// is not read again.
std::vector<LyricFixes::Entry>& LyricFixes::entries() const {
  if (entries_) return *entries_;
  entries_.emplace();
  auto stored = read_json_file(data_dir_ / kLyricFixesFile);
  const Json* songs =
      stored && stored->is_object() ? array_member(&*stored, "songs") : nullptr;
  if (songs == nullptr) return *entries_;
  for (const Json& item : *songs) {
    if (!item.is_object()) continue;
    std::string key = text_of(item, "song");
    if (key.empty() || key.size() > kMaxKeyLength) continue;
    SongFixes fixes{offset_of(item), choice_of(item)};
    // A key listed twice counts once, where it was last.
    std::erase_if(*entries_, [&](const Entry& e) { return e.key == key; });
    // An entry that fixes nothing has still removed the earlier one of its key above.
    if (!nothing_fixed(fixes)) entries_->push_back({std::move(key), fixes});
  }
  if (entries_->size() > kMaxFixedSongs) {
    entries_->erase(entries_->begin(),
                    entries_->end() - static_cast<long>(kMaxFixedSongs));
  }
  return *entries_;
}

SongFixes LyricFixes::find(const std::string& song_key) const {
  std::lock_guard guard(lock_);
  for (const Entry& entry : entries()) {
    if (entry.key == song_key) return entry.fixes;
  }
  return {};
}

// Applies `change` to the song's present fixes, or to the defaults when it has none, so setting an
// offset keeps the choice and the other way round. The lock is held until save() returns;
// otherwise two changes could start from the same list and one would be lost.
template <typename Change>
Status LyricFixes::update(const std::string& song_key, Change change) {
  if (song_key.empty() || song_key.size() > kMaxKeyLength) {
    return failure("Invalid song");
  }
  std::lock_guard guard(lock_);
  std::vector<Entry> next = entries();
  SongFixes fixes;
  auto it = std::find_if(next.begin(), next.end(),
                         [&](const Entry& e) { return e.key == song_key; });
  if (it != next.end()) {
    fixes = std::move(it->fixes);
    next.erase(it);
  }
  change(fixes);
  if (!nothing_fixed(fixes)) next.push_back({song_key, std::move(fixes)});
  return save(std::move(next));
}

Status LyricFixes::set_offset(const std::string& song_key, int offset_ms) {
  if (!valid_lyrics_offset(offset_ms)) return failure("Invalid offset");
  return update(song_key,
                [offset_ms](SongFixes& fixes) { fixes.offset_ms = offset_ms; });
}

Status LyricFixes::set_choice(const std::string& song_key,
                              LyricsChoice choice) {
  // Moving out of `choice` works because update() runs the change no more than once.
  return update(song_key, [&choice](SongFixes& fixes) {
    fixes.choice = std::move(choice);
  });
}

Status LyricFixes::save(std::vector<Entry> next) {
  if (next.size() > kMaxFixedSongs) {
    next.erase(next.begin(), next.end() - static_cast<long>(kMaxFixedSongs));
  }
  // Written compact, so each entry's share of the file is its own text:
  // the oldest go until the whole stays below the limit.
  constexpr std::string_view kHead = "{\"songs\":[";
  constexpr std::string_view kTail = "]}";
  std::vector<std::string> texts;
  texts.reserve(next.size());
  size_t total = kHead.size() + kTail.size();
  for (const Entry& entry : next) {
    // Bytes that are not UTF-8 are replaced in the output; the default handler would throw on
    // them.
    texts.push_back(entry_json(entry.key, entry.fixes)
                        .dump(-1, ' ', false, Json::error_handler_t::replace));
    // The 1 stands for a comma. Texts of 10, 20 and 30 bytes count as 12 + 63 = 75 with head and
    // tail, one more than the 74 written, as the last has no comma after it.
    total += texts.back().size() + 1;
  }
  size_t first = 0;
  while (first < texts.size() && total >= kMaxLyricFixesBytes) {
    total -= texts[first++].size() + 1;
  }
  std::string content(kHead);
  for (size_t i = first; i < texts.size(); ++i) {
    if (i != first) content.push_back(',');
    content += texts[i];
  }
  content += kTail;
  if (auto written = write_file_atomically(data_dir_, kLyricFixesFile,
                                           kLyricFixesTemp, content);
      !written) {
    return written;
  }
  // As many entries leave the list as texts were dropped for size, so memory and file hold the
  // same songs.
  next.erase(next.begin(), next.begin() + static_cast<long>(first));
  entries_ = std::move(next);
  return success();
}

void LyricFixes::remove_stale_twin() const {
  const std::string_view twin[] = {kLyricFixesTemp};
  remove_temporary_twins(data_dir_, twin);
}

}  // namespace quillmere
