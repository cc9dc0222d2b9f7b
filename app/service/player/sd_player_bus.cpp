/*
 * Asks the session bus for names and player properties, and turns player signals into PlayerChange
 * values for a sink. Each public question first goes through connection(), which reuses the open
 * bus or opens a new one and, once a sink is set, puts the watch back on it. Requests pass through
 * call(), which also drains waiting messages, so signal handlers can run during a question as well
 * as in dispatch(). Signals are matched to Spotify through a table of unique owners, which belongs
 * to one connection and is rebuilt with it. A broken connection is dropped where it is noticed,
 * and the next question opens another.
 */
#include "sd_player_bus.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include "player_names.h"

namespace quillmere {
namespace {

constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// The questions made while setting up the watch.
constexpr std::chrono::milliseconds kWatchLimit{2500};

// The first argument of PropertiesChanged is the interface whose properties changed, so arg0
// leaves out other interfaces on the same object. The rule still matches every player;
// from_spotify() sorts out the sender.
constexpr const char* kPropertiesRule =
    "type='signal',interface='org.freedesktop.DBus.Properties',"
    "member='PropertiesChanged',path='/org/mpris/MediaPlayer2',"
    "arg0='org.mpris.MediaPlayer2.Player'";
constexpr const char* kSeekedRule =
    "type='signal',interface='org.mpris.MediaPlayer2.Player',"
    "member='Seeked',path='/org/mpris/MediaPlayer2'";
// Every MPRIS name; the Spotify ones are picked in the handler, as
// spotify_players_on_bus() picks them for the snapshot.
constexpr const char* kOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0namespace='org.mpris.MediaPlayer2'";

PlayerChange change_of_property(std::string_view name) {
  if (name == "PlaybackStatus") return PlayerChange::kStatus;
  if (name == "Metadata") return PlayerChange::kTrack;
  if (name == "Position") return PlayerChange::kPosition;
  if (name == "Volume") return PlayerChange::kVolume;
  return PlayerChange::kOther;
}

// The bare prefix with nothing after it is refused. "org.mpris.MediaPlayer2.spotify.instance2" is
// judged by "spotify.instance2" alone.
bool is_spotify_bus_name(std::string_view name) {
  return name.starts_with(kMprisPrefix) && name.size() > kMprisPrefix.size() &&
         names_spotify(name.substr(kMprisPrefix.size()));
}

// sd-bus reports failures as negative errno values, so the sign is dropped before the lookup.
std::string errno_text(int r) { return std::strerror(r < 0 ? -r : r); }

// 2500 ms becomes 2,500,000 µs, while zero and negative limits become 1 ms.
std::uint64_t to_usec(std::chrono::milliseconds limit) {
  // Zero would mean sd-bus's default of 25 s.
  return std::uint64_t(std::max<std::int64_t>(limit.count(), 1)) * 1000;
}

bool is_snapshot_key(std::string_view key) {
  return std::any_of(std::begin(kSnapshotKeys), std::end(kSnapshotKeys),
                     [key](const char* k) { return key == k; });
}

// Reads one integer of D-Bus type `type` in decimal.
template <typename T>
std::optional<std::string> read_integer(sd_bus_message* m, char type) {
  // sd-bus writes as many bytes as `type` calls for, so T must have exactly that width: int16_t
  // for 'n', uint64_t for 't'.
  T value{};
  if (sd_bus_message_read_basic(m, type, &value) <= 0) return std::nullopt;
  return std::to_string(value);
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
  // The contents decide the branch below. A failure past this point leaves the cursor inside the
  // variant, so callers give up the whole message instead of reading on.
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents) <= 0) {
    return std::nullopt;
  }
  std::optional<std::string> printed;
  if (sig == "s" || sig == "o") {
    const char* text = nullptr;
    // The text belongs to the message, so it is copied into `printed`.
    if (sd_bus_message_read_basic(m, sig[0], &text) > 0) {
      printed = sig == "o" ? "'" + std::string(text) + "'" : text;
    }
  } else if (sig == "as") {
    // "A" and "B" give "A, B". An empty list gives empty text, which still counts as a value,
    // unlike nullopt.
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") > 0) {
      std::string joined;
      const char* item = nullptr;
      bool first = true;
      int r = 0;
      while ((r = sd_bus_message_read_basic(m, 's', &item)) > 0) {
        if (!first) joined += ", ";
        joined += item;
        first = false;
      }
      // Zero means the end of the array was reached; a negative result is a read error, and the
      // partly joined text is thrown away.
      if (r == 0 && sd_bus_message_exit_container(m) >= 0) printed = joined;
    }
  } else if (sig == "n") {
    printed = read_integer<std::int16_t>(m, 'n');
  } else if (sig == "q") {
    printed = read_integer<std::uint16_t>(m, 'q');
  } else if (sig == "i") {
    printed = read_integer<std::int32_t>(m, 'i');
  } else if (sig == "u") {
    printed = read_integer<std::uint32_t>(m, 'u');
  } else if (sig == "x") {
    printed = read_integer<std::int64_t>(m, 'x');
  } else if (sig == "t") {
    printed = read_integer<std::uint64_t>(m, 't');
  } else if (sig == "b") {
    // sd-bus stores a D-Bus boolean in an int; a C++ bool would be too small for what it writes.
    int value = 0;
    if (sd_bus_message_read_basic(m, 'b', &value) > 0) {
      printed = value ? "true" : "false";
    }
  }
  if (!printed) return std::nullopt;
  if (sd_bus_message_exit_container(m) < 0) return std::nullopt;
  return printed;
}

// Reads the Metadata dictionary (cursor inside its variant).
bool read_metadata(sd_bus_message* m, PlayerProperties& out) {
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) {
    return false;
  }
  int r = 0;
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) >
         0) {
    const char* key = nullptr;
    if (sd_bus_message_read_basic(m, 's', &key) <= 0) return false;
    // The first value of a repeated key wins. Keys outside the snapshot are skipped unread, so an
    // unusual type there does not spoil the reply, whereas a wanted key of an unsupported kind
    // fails it.
    bool seen = std::any_of(out.metadata.begin(), out.metadata.end(),
                            [key](const auto& kv) { return kv.first == key; });
    if (!is_snapshot_key(key) || seen) {
      if (sd_bus_message_skip(m, "v") < 0) return false;
    } else {
      std::optional<std::string> printed = printed_like_playerctl(m);
      if (!printed) return false;
      out.metadata.emplace_back(key, std::move(*printed));
    }
    if (sd_bus_message_exit_container(m) < 0) return false;
  }
  return r == 0 && sd_bus_message_exit_container(m) >= 0;
}

// One property's variant (cursor on it) when it holds exactly `type`.
template <typename T>
bool read_variant(sd_bus_message* m, char type, T* value) {
  // Entering with the exact signature refuses other types: a Volume sent as an integer fails here
  // instead of being converted. For 's' the result points into the message and must be copied
  // while that lives.
  char sig[2] = {type, '\0'};
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, sig) <= 0) {
    return false;
  }
  return sd_bus_message_read_basic(m, type, value) > 0 &&
         sd_bus_message_exit_container(m) >= 0;
}

// The GetAll reply read the way playerctl reads the same properties;
// nothing when a value the snapshot needs is missing or of another kind.
std::optional<PlayerProperties> read_properties(sd_bus_message* m) {
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) {
    return std::nullopt;
  }
  PlayerProperties out;
  // The first value of each property wins, and a repeat falls through to the skip below. Metadata
  // needs no flag because read_metadata() ignores keys it already holds.
  bool status = false, position = false, volume = false;
  int r = 0;
  while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) >
         0) {
    const char* name = nullptr;
    if (sd_bus_message_read_basic(m, 's', &name) <= 0) return std::nullopt;
    std::string_view n = name;
    if (n == "PlaybackStatus" && !status) {
      const char* text = nullptr;
      if (!read_variant(m, 's', &text)) return std::nullopt;
      out.status = text;
      status = true;
    } else if (n == "Position" && !position) {
      if (!read_variant(m, 'x', &out.position_us)) return std::nullopt;
      position = true;
    } else if (n == "Volume" && !volume) {
      if (!read_variant(m, 'd', &out.volume)) return std::nullopt;
      volume = true;
    } else if (n == "Metadata") {
      // The variant is opened here and closed after read_metadata() has left the dictionary, so
      // the cursor ends where the shared exit of the dictionary entry expects it.
      if (sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, "a{sv}") <=
              0 ||
          !read_metadata(m, out) || sd_bus_message_exit_container(m) < 0) {
        return std::nullopt;
      }
    } else if (sd_bus_message_skip(m, "v") < 0) {
      return std::nullopt;
    }
    if (sd_bus_message_exit_container(m) < 0) return std::nullopt;
  }
  // The loop ends both at the end of the array and on a read error; only the first may go on to
  // the checks.
  if (r < 0 || sd_bus_message_exit_container(m) < 0) return std::nullopt;
  // playerctl prints exactly these three; anything else (or no status at
  // all, which playerctl's own status question refuses) is left to it. A
  // player with nothing loaded may leave its metadata out: every key then
  // reads as missing, as it does for playerctl.
  if (!status || !position || !volume) return std::nullopt;
  if (out.status != "Playing" && out.status != "Paused" &&
      out.status != "Stopped") {
    return std::nullopt;
  }
  // A D-Bus double may hold NaN or infinity, which are no usable volume.
  if (!std::isfinite(out.volume)) return std::nullopt;
  return out;
}

}  // namespace

std::string session_bus_address_from_environment() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address ? address : "";
}

void SdPlayerBus::BusUnref::operator()(sd_bus* bus) const {
  // Sends what is still queued and closes the connection before giving up the reference.
  sd_bus_flush_close_unref(bus);
}

void SdPlayerBus::MessageUnref::operator()(sd_bus_message* message) const {
  sd_bus_message_unref(message);
}

BusResult<sd_bus*> SdPlayerBus::connection() {
  // An open connection is reused as it is, so the set-up below runs only for the first question or
  // after a break.
  if (bus_ && sd_bus_is_open(bus_.get()) > 0) return bus_.get();
  bus_.reset();
  // The address is asked for again for each new connection, so a changed address source takes
  // effect after a break.
  std::string address = address_();
  if (address.empty()) {
    return BusError{BusFault::kNoConnection, "no session bus address"};
  }
  sd_bus* raw = nullptr;
  int r = sd_bus_new(&raw);
  if (r < 0) return BusError{BusFault::kNoConnection, errno_text(r)};
  // The handle owns the bus from here on, so the error returns below release it.
  BusHandle bus(raw);
  // The address and the bus-client mode must be set before the start. The client mode makes sd-bus
  // say Hello, which gives the connection its unique name.
  if ((r = sd_bus_set_address(bus.get(), address.c_str())) < 0 ||
      (r = sd_bus_set_bus_client(bus.get(), 1)) < 0 ||
      (r = sd_bus_start(bus.get())) < 0) {
    return BusError{BusFault::kNoConnection,
                    "cannot connect to the session bus: " + errno_text(r)};
  }
  // Stored before the watch is set up, because list_names() calls connection() again and must find
  // this bus open. Match rules and unique owner names mean nothing on another connection, so both
  // are forgotten here.
  bus_ = std::move(bus);
  watching_ = false;
  spotify_owners_.clear();
  if (sink_) {
    // The connection answers questions even when listening failed; the
    // owning thread asks for the watch again later.
    (void)watch_connection(bus_.get());
  }
  return bus_.get();
}

struct SdPlayerBus::Signals {
  static int on_properties(sd_bus_message* m, void* self, sd_bus_error*);
  static int on_seeked(sd_bus_message* m, void* self, sd_bus_error*);
  static int on_owner(sd_bus_message* m, void* self, sd_bus_error*);
};

BusResult<bool> SdPlayerBus::watch_changes(ChangeSink sink) {
  // The sink is stored first so that a new connection already sets up its own watch; `watching_`
  // then tells that nothing is left to do. On an older connection without a watch, it is set up
  // below.
  sink_ = std::move(sink);
  auto bus = connection();
  if (!bus.ok()) return bus.error();
  if (watching_) return true;
  return watch_connection(bus.value());
}

BusResult<bool> SdPlayerBus::watch_connection(sd_bus* bus) {
  // The owner rule first: a name taken between the list below and the rule
  // would otherwise be missed.
  const std::pair<const char*, sd_bus_message_handler_t> rules[] = {
      {kOwnerRule, &Signals::on_owner},
      {kPropertiesRule, &Signals::on_properties},
      {kSeekedRule, &Signals::on_seeked}};
  for (const auto& [rule, handler] : rules) {
    // Floating: the rule lives as long as the connection.
    int r = sd_bus_add_match(bus, nullptr, rule, handler, this);
    if (r < 0) {
      return BusError{BusFault::kNoAnswer,
                      "cannot listen to the player: " + errno_text(r)};
    }
  }
  // Owner signals that arrive during these questions are handled inside call(). Hearing of the
  // same name twice does no harm, since owner_changed() replaces its entry.
  auto names = list_names(kWatchLimit);
  if (!names.ok()) return names.error();
  for (const auto& name : names.value()) {
    if (!is_spotify_bus_name(name)) continue;
    auto owner = name_owner(name);
    if (owner.ok()) {
      owner_changed(name, owner.value());
      continue;
    }
    // A name given up meanwhile is fine; a broken connection is not.
    if (owner.error().fault == BusFault::kNoConnection) return owner.error();
  }
  // Set only after the rules and the first table of owners are in place; the early returns above
  // leave it false, so the watch can be asked for again.
  watching_ = true;
  return true;
}

BusResult<std::string> SdPlayerBus::name_owner(const std::string& name) {
  // call() may have dropped the connection during an earlier question. This does not reconnect,
  // because the caller is still setting up the connection it was given.
  if (!bus_) return BusError{BusFault::kNoConnection, "the connection broke"};
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(
      bus_.get(), &raw, "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "GetNameOwner");
  if (r < 0) return BusError{BusFault::kNoConnection, errno_text(r)};
  MessageHandle request(raw);
  if ((r = sd_bus_message_append_basic(request.get(), 's', name.c_str())) < 0) {
    return BusError{BusFault::kNoAnswer, errno_text(r)};
  }
  auto reply = call(std::move(request), kWatchLimit);
  if (!reply.ok()) return reply.error();
  const char* owner = nullptr;
  if (sd_bus_message_read_basic(reply.value().get(), 's', &owner) <= 0) {
    return BusError{BusFault::kUnreadable, "GetNameOwner: no name"};
  }
  // Copied into a string before the reply that holds the text is released.
  return std::string(owner);
}

void SdPlayerBus::owner_changed(const std::string& name,
                                const std::string& owner) {
  // Removing by name first keeps one owner per name: when a name moves from ":1.42" to ":1.57",
  // only the latter stays. An empty owner means the name was given up, so nothing is added. One
  // owner may still hold several names.
  std::erase_if(spotify_owners_,
                [&name](const auto& entry) { return entry.second == name; });
  if (!owner.empty()) spotify_owners_.emplace_back(owner, name);
}

bool SdPlayerBus::from_spotify(sd_bus_message* m) const {
  // The bus fills in the sender's unique name, such as ":1.42", which is compared with the owners'
  // side of the table.
  const char* sender = sd_bus_message_get_sender(m);
  if (sender == nullptr) return false;
  return std::any_of(
      spotify_owners_.begin(), spotify_owners_.end(),
      [sender](const auto& entry) { return entry.first == sender; });
}

int SdPlayerBus::Signals::on_properties(sd_bus_message* m, void* self,
                                        sd_bus_error*) {
  auto* bus = static_cast<SdPlayerBus*>(self);
  // Returning 0 lets sd-bus go on with the message; an ignored signal is not an error.
  if (!bus->sink_ || !bus->from_spotify(m)) return 0;
  const char* interface = nullptr;
  if (sd_bus_message_read_basic(m, 's', &interface) <= 0) return 0;
  std::vector<PlayerChange> changes;
  // Several properties can map to one change: two unknown names both become kOther and are
  // reported once.
  auto add = [&changes](std::string_view name) {
    PlayerChange c = change_of_property(name);
    if (std::find(changes.begin(), changes.end(), c) == changes.end()) {
      changes.push_back(c);
    }
  };
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") > 0) {
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") >
           0) {
      const char* name = nullptr;
      // An unreadable entry ends the loop, but the changes gathered so far are still reported.
      if (sd_bus_message_read_basic(m, 's', &name) <= 0 ||
          sd_bus_message_skip(m, "v") < 0 ||
          sd_bus_message_exit_container(m) < 0) {
        break;
      }
      add(name);
    }
    (void)sd_bus_message_exit_container(m);
    // Properties that changed without their new values.
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") > 0) {
      const char* name = nullptr;
      while (sd_bus_message_read_basic(m, 's', &name) > 0) add(name);
    }
  }
  // A signal that could not be read still says that something changed.
  if (changes.empty()) changes.push_back(PlayerChange::kOther);
  // The sink runs after the message has been read, once for each distinct change.
  for (PlayerChange c : changes) bus->sink_(c);
  return 0;
}

int SdPlayerBus::Signals::on_seeked(sd_bus_message* m, void* self,
                                    sd_bus_error*) {
  auto* bus = static_cast<SdPlayerBus*>(self);
  if (bus->sink_ && bus->from_spotify(m)) bus->sink_(PlayerChange::kPosition);
  return 0;
}

int SdPlayerBus::Signals::on_owner(sd_bus_message* m, void* self,
                                   sd_bus_error*) {
  auto* bus = static_cast<SdPlayerBus*>(self);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  // The arguments are the name, its old owner and its new one, with empty text for none. The old
  // owner is not needed, since entries are removed by name.
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) {
    return 0;
  }
  if (!is_spotify_bus_name(name)) return 0;
  // The table is updated before the sink is told, so it already matches the new owner when the
  // sink runs.
  bus->owner_changed(name, new_owner);
  if (bus->sink_) bus->sink_(PlayerChange::kPlayers);
  return 0;
}

std::optional<BusWait> SdPlayerBus::idle_wait() {
  if (!bus_ || sd_bus_is_open(bus_.get()) <= 0) return std::nullopt;
  // A connection that is not listening has nothing to wait for; the owning
  // thread asks for the watch again.
  if (!watching_) return std::nullopt;
  // The descriptor and events are what the owning thread polls before it calls dispatch(). `until`
  // stays as BusWait sets it when sd-bus has no deadline, which it reports as UINT64_MAX.
  BusWait wait;
  wait.fd = sd_bus_get_fd(bus_.get());
  int events = sd_bus_get_events(bus_.get());
  if (wait.fd < 0 || events < 0) return std::nullopt;
  wait.events = static_cast<short>(events);
  std::uint64_t until_us = 0;
  if (sd_bus_get_timeout(bus_.get(), &until_us) > 0 && until_us != UINT64_MAX) {
    // sd-bus counts on CLOCK_MONOTONIC, as steady_clock does on Linux.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::int64_t now_us =
        std::int64_t(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    // sd-bus gives an absolute time: 5,000,000 µs with the clock at 4,200,000 leaves 800 ms. A
    // deadline already past is held at zero, so the wait ends at once.
    auto left = std::chrono::microseconds(
        std::max<std::int64_t>(0, std::int64_t(until_us) - now_us));
    wait.until = std::chrono::steady_clock::now() + left;
  }
  return wait;
}

void SdPlayerBus::dispatch() {
  if (!bus_) return;
  if (sd_bus_is_open(bus_.get()) > 0) {
    // One call handles at most one message, so it is repeated until nothing is left. The signal
    // handlers, and through them the sink, run here on the calling thread.
    while (sd_bus_process(bus_.get(), nullptr) > 0) {
    }
  }
  // Processing may itself find the connection closed, so it is checked again. Dropping it makes
  // idle_wait() return nothing and the next question reconnect.
  if (sd_bus_is_open(bus_.get()) <= 0) {
    bus_.reset();
    watching_ = false;
  }
}

BusResult<SdPlayerBus::MessageHandle> SdPlayerBus::call(
    MessageHandle request, std::chrono::milliseconds limit) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r =
      sd_bus_call(bus_.get(), request.get(), to_usec(limit), &error, &reply);
  MessageHandle answer(reply);
  // The message text belongs to `error`, so it is copied before the error is freed. Without one,
  // the errno text stands in.
  std::string why = error.message ? error.message : errno_text(r);
  sd_bus_error_free(&error);
  // Nothing but replies is wanted; whatever else arrived (the bus's own
  // greetings) is dropped rather than queued for ever.
  if (sd_bus_is_open(bus_.get()) > 0) {
    // Signals that came in while sd_bus_call() was waiting are queued; with the watch on, they
    // reach their handlers here, so the sink can run before the question returns.
    while (sd_bus_process(bus_.get(), nullptr) > 0) {
    }
  }
  // A broken connection is reported as such even if a reply arrived. A refusal or a timeout on a
  // live connection is kNoAnswer instead, and the connection is kept for the next question.
  if (sd_bus_is_open(bus_.get()) <= 0) {
    bus_.reset();
    watching_ = false;
    return BusError{BusFault::kNoConnection,
                    "the session bus connection broke: " + why};
  }
  if (r < 0) return BusError{BusFault::kNoAnswer, why};
  return answer;
}

BusResult<std::vector<std::string>> SdPlayerBus::list_names(
    std::chrono::milliseconds limit) {
  auto bus = connection();
  if (!bus.ok()) return bus.error();
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(
      bus.value(), &raw, "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "ListNames");
  if (r < 0) return BusError{BusFault::kNoConnection, errno_text(r)};
  auto reply = call(MessageHandle(raw), limit);
  if (!reply.ok()) return reply.error();
  sd_bus_message* m = reply.value().get();
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") <= 0) {
    return BusError{BusFault::kUnreadable, "ListNames: not a list of names"};
  }
  std::vector<std::string> names;
  const char* name = nullptr;
  while ((r = sd_bus_message_read_basic(m, 's', &name)) > 0) {
    names.emplace_back(name);
  }
  // A negative result means the list broke off, so the names read so far are not returned as if
  // complete.
  if (r < 0) return BusError{BusFault::kUnreadable, errno_text(r)};
  return names;
}

BusResult<PlayerProperties> SdPlayerBus::player_properties(
    const std::string& bus_name, std::chrono::milliseconds limit) {
  auto bus = connection();
  if (!bus.ok()) return bus.error();
  sd_bus_message* raw = nullptr;
  // GetAll fetches every property in one exchange, so status, position, volume and metadata come
  // from the same reply. A malformed bus name already fails here, before anything is sent.
  int r = sd_bus_message_new_method_call(
      bus.value(), &raw, bus_name.c_str(), "/org/mpris/MediaPlayer2",
      "org.freedesktop.DBus.Properties", "GetAll");
  if (r < 0) return BusError{BusFault::kNoAnswer, errno_text(r)};
  MessageHandle request(raw);
  // Reading the state never starts a player.
  if ((r = sd_bus_message_set_auto_start(request.get(), 0)) < 0 ||
      (r = sd_bus_message_append_basic(request.get(), 's', kPlayerInterface)) <
          0) {
    return BusError{BusFault::kNoAnswer, errno_text(r)};
  }
  auto reply = call(std::move(request), limit);
  if (!reply.ok()) return reply.error();
  // The properties are copied out of the reply, so they stay valid after it is released. A partial
  // reading is reported as kUnreadable and never returned.
  std::optional<PlayerProperties> props = read_properties(reply.value().get());
  if (!props) {
    return BusError{
        BusFault::kUnreadable,
        "the player's properties are incomplete or of another kind"};
  }
  return std::move(*props);
}

}  // namespace quillmere
