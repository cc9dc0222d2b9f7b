#include "player_messages.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "player_snapshot.h"
#include "session_bus.h"

namespace quillmere {
namespace {

PlayerChange change_of_property(std::string_view name) {
  if (name == "PlaybackStatus") return PlayerChange::kStatus;
  if (name == "Metadata") return PlayerChange::kTrack;
  if (name == "Position") return PlayerChange::kPosition;
  if (name == "Volume") return PlayerChange::kVolume;
  return PlayerChange::kOther;
}

bool is_snapshot_key(std::string_view key) {
  return std::any_of(std::begin(kSnapshotKeys), std::end(kSnapshotKeys),
                     [key](const char* k) { return key == k; });
}

// Reads one integer of D-Bus type `type` in decimal.
template <typename T>
std::optional<std::string> read_integer(sd_bus_message* m, char type) {
  T value{};
  if (sd_bus_message_read_basic(m, type, &value) <= 0) return std::nullopt;
  return std::to_string(value);
}

// A text, or an object path in single quotes (type `type`, cursor on it).
std::optional<std::string> printed_text(sd_bus_message* m, char type) {
  const char* text = nullptr;
  if (sd_bus_message_read_basic(m, type, &text) <= 0) return std::nullopt;
  if (type == 'o') return "'" + std::string(text) + "'";
  return text;
}

// A list of texts (cursor on the array), joined by ", ".
std::optional<std::string> printed_text_list(sd_bus_message* m) {
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") <= 0) {
    return std::nullopt;
  }
  std::string joined;
  const char* item = nullptr;
  bool first = true;
  int r = 0;
  while ((r = sd_bus_message_read_basic(m, 's', &item)) > 0) {
    if (!first) joined += ", ";
    joined += item;
    first = false;
  }
  if (r != 0 || sd_bus_message_exit_container(m) < 0) return std::nullopt;
  return joined;
}

// A truth value as true or false.
std::optional<std::string> printed_truth(sd_bus_message* m) {
  int value = 0;
  if (sd_bus_message_read_basic(m, 'b', &value) <= 0) return std::nullopt;
  return value ? "true" : "false";
}

// A variant's contents of signature `sig` (cursor inside the variant) as
// playerctl prints them; nothing for a kind whose rendering is not copied.
std::optional<std::string> printed_contents(sd_bus_message* m,
                                            std::string_view sig) {
  if (sig == "as") return printed_text_list(m);
  if (sig.size() != 1) return std::nullopt;
  switch (sig[0]) {
    case 's':
    case 'o':
      return printed_text(m, sig[0]);
    case 'n':
      return read_integer<std::int16_t>(m, 'n');
    case 'q':
      return read_integer<std::uint16_t>(m, 'q');
    case 'i':
      return read_integer<std::int32_t>(m, 'i');
    case 'u':
      return read_integer<std::uint32_t>(m, 'u');
    case 'x':
      return read_integer<std::int64_t>(m, 'x');
    case 't':
      return read_integer<std::uint64_t>(m, 't');
    case 'b':
      return printed_truth(m);
    default:
      return std::nullopt;
  }
}

// The variant under the cursor as playerctl prints a metadata value: a text
// as it is, a list of texts joined by ", ", an object path in single quotes,
// a whole number in decimal, a truth value as true or false. Any other kind
// gives nothing: playerctl's rendering of it is not copied here, so the
// caller asks field by field. Leaves the cursor after the variant.
std::optional<std::string> printed_like_playerctl(sd_bus_message* m) {
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, nullptr, &contents) <= 0 ||
      contents == nullptr) {
    return std::nullopt;
  }
  const std::string sig = contents;
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents) <= 0) {
    return std::nullopt;
  }
  std::optional<std::string> printed = printed_contents(m, sig);
  if (!printed || sd_bus_message_exit_container(m) < 0) return std::nullopt;
  return printed;
}

// Reads the Metadata dictionary (cursor on its variant); the first value of
// each key counts.
bool read_metadata(sd_bus_message* m, PlayerProperties& out) {
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "a{sv}") <= 0) {
    return false;
  }
  const bool read = read_property_dictionary(m, [&](std::string_view key) {
    bool seen = std::any_of(out.metadata.begin(), out.metadata.end(),
                            [key](const auto& kv) { return kv.first == key; });
    if (!is_snapshot_key(key) || seen) return sd_bus_message_skip(m, "v") >= 0;
    std::optional<std::string> printed = printed_like_playerctl(m);
    if (!printed) return false;
    out.metadata.emplace_back(key, std::move(*printed));
    return true;
  });
  return read && sd_bus_message_exit_container(m) >= 0;
}

// One property's variant (cursor on it) when it holds exactly `type`.
template <typename T>
bool read_variant(sd_bus_message* m, char type, T* value) {
  char sig[2] = {type, '\0'};
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, sig) <= 0) {
    return false;
  }
  return sd_bus_message_read_basic(m, type, value) > 0 &&
         sd_bus_message_exit_container(m) >= 0;
}

// The three properties playerctl prints, each once.
struct SeenProperties {
  bool status = false;
  bool position = false;
  bool volume = false;
};

// One property of the GetAll reply (cursor on its variant) into `out`.
bool read_property(sd_bus_message* m, std::string_view name,
                   PlayerProperties& out, SeenProperties& seen) {
  if (name == "PlaybackStatus" && !seen.status) {
    const char* text = nullptr;
    if (!read_variant(m, 's', &text)) return false;
    out.status = text;
    seen.status = true;
    return true;
  }
  if (name == "Position" && !seen.position) {
    seen.position = true;
    return read_variant(m, 'x', &out.position_us);
  }
  if (name == "Volume" && !seen.volume) {
    seen.volume = true;
    return read_variant(m, 'd', &out.volume);
  }
  if (name == "Metadata") return read_metadata(m, out);
  return sd_bus_message_skip(m, "v") >= 0;
}

}  // namespace

std::optional<PlayerProperties> read_player_properties(sd_bus_message* m) {
  PlayerProperties out;
  SeenProperties seen;
  if (!read_property_dictionary(m, [&](std::string_view name) {
        return read_property(m, name, out, seen);
      })) {
    return std::nullopt;
  }
  // playerctl prints exactly these three; anything else (or no status at
  // all, which playerctl's own status question refuses) is left to it. A
  // player with nothing loaded may leave its metadata out: every key then
  // reads as missing, as it does for playerctl.
  if (!seen.status || !seen.position || !seen.volume) return std::nullopt;
  if (out.status != "Playing" && out.status != "Paused" &&
      out.status != "Stopped") {
    return std::nullopt;
  }
  if (!std::isfinite(out.volume)) return std::nullopt;
  return out;
}

std::vector<PlayerChange> changes_in_signal(sd_bus_message* m) {
  std::vector<PlayerChange> changes;
  auto add = [&changes](std::string_view name) {
    PlayerChange c = change_of_property(name);
    if (std::find(changes.begin(), changes.end(), c) == changes.end()) {
      changes.push_back(c);
    }
  };
  const bool read = read_property_dictionary(m, [&](std::string_view name) {
    add(name);
    return sd_bus_message_skip(m, "v") >= 0;
  });
  // Properties that changed without their new values.
  if (read && sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") > 0) {
    const char* name = nullptr;
    while (sd_bus_message_read_basic(m, 's', &name) > 0) add(name);
  }
  if (changes.empty()) changes.push_back(PlayerChange::kOther);
  return changes;
}

}  // namespace quillmere
