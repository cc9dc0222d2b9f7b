/*
 * Asks the session bus questions with a time limit and turns the player's signals into calls of
 * the sink. connection() opens the bus when needed and, once there is a sink, sets up the watch on
 * each new connection. Signals name their sender by its unique name, so the watch keeps a table of
 * which unique names own Spotify names. Handlers run inside process_pending(), which is reached
 * from dispatch() and after each question, so the sink can be called during either. Nothing here
 * is locked: one thread must make all calls.
 */
#include "sd_player_bus.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>

#include "player_messages.h"
#include "player_names.h"

namespace quillmere {
namespace {

constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// The questions made while setting up the watch.
constexpr std::chrono::milliseconds kWatchLimit{2500};

// Without a sender in the rule, signals of other MPRIS players match too; from_spotify() sorts
// them out in the handler. The first argument is the interface whose properties changed.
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

// The bare prefix is no player, hence the size test. For
// "org.mpris.MediaPlayer2.spotify.instance7" the part tested is "spotify.instance7".
bool is_spotify_bus_name(std::string_view name) {
  return name.starts_with(kMprisPrefix) && name.size() > kMprisPrefix.size() &&
         names_spotify(name.substr(kMprisPrefix.size()));
}

}  // namespace

// An unset variable gives an empty text, which connection() treats as having no bus.
std::string session_bus_address_from_environment() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return address ? address : "";
}

// The pointer is borrowed: bus_ owns the connection, and process_pending() may close it, so it
// must not be kept across a question.
BusResult<sd_bus*> SdPlayerBus::connection() {
  if (bus_ && sd_bus_is_open(bus_.get()) > 0) return bus_.get();
  bus_.reset();
  std::string address = address_();
  if (address.empty()) {
    return BusError{BusFault::kNoConnection, "no session bus address"};
  }
  Result<BusHandle> bus = open_bus_client(address, BusClosing::kFlush);
  if (!bus) return BusError{BusFault::kNoConnection, bus.error()};
  // Stored before the watch is set up, because watch_connection() comes back here through
  // list_names() and must find this connection open instead of opening another.
  bus_ = std::move(*bus);
  // The rules and the unique names belonged to the old connection, so both are forgotten before
  // the new one starts to listen.
  watching_ = false;
  spotify_owners_.clear();
  if (sink_) {
    // The connection answers questions even when listening failed; the
    // owning thread asks for the watch again later.
    (void)watch_connection(bus_.get());
  }
  return bus_.get();
}

// Handlers in the form sd-bus calls them; `self` is the pointer given with the rule. They return 0
// on unreadable messages too, so one bad signal does not count as a failure of the connection's
// processing.
struct SdPlayerBus::Signals {
  static int on_properties(sd_bus_message* m, void* self, sd_bus_error*);
  static int on_seeked(sd_bus_message* m, void* self, sd_bus_error*);
  static int on_owner(sd_bus_message* m, void* self, sd_bus_error*);
};

BusResult<bool> SdPlayerBus::watch_changes(ChangeSink sink) {
  // Stored first, so that a connection opened on the next line already sets up the watch itself.
  // The direct attempt below is for a connection that was open before, or whose first attempt
  // failed, and it hands the error to the caller.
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
  // The handlers keep `this`, so the object must stay at its address for as long as the connection
  // lives.
  for (const auto& [rule, handler] : rules) {
    // Floating: the rule lives as long as the connection.
    int r = sd_bus_add_match(bus, nullptr, rule, handler, this);
    if (r < 0) {
      return BusError{BusFault::kNoAnswer,
                      "cannot listen to the player: " + errno_text(r)};
    }
  }
  // A player that was already running sends no owner signal, so its owner has to be looked up.
  auto names = list_names(kWatchLimit);
  if (!names.ok()) return names.error();
  for (const auto& name : names.value()) {
    if (!is_spotify_bus_name(name)) continue;
    auto owner = name_owner(name);
    if (owner.ok()) {
      // A signal handled during the lookup may have entered the same name already; owner_changed()
      // replaces the entry, so it is not listed twice.
      owner_changed(name, owner.value());
      continue;
    }
    // A name given up meanwhile is fine; a broken connection is not.
    if (owner.error().fault == BusFault::kNoConnection) return owner.error();
  }
  // Set only after all steps succeeded. After an error it stays false, idle_wait() gives nothing,
  // and the owning thread tries again later.
  watching_ = true;
  return true;
}

BusResult<std::string> SdPlayerBus::name_owner(const std::string& name) {
  // An earlier question of the same watch may have found the connection broken and dropped it.
  // connection() is not used here, as it would open a new one in the middle of setting up the old.
  if (!bus_) return BusError{BusFault::kNoConnection, "the connection broke"};
  Result<MessageHandle> request = new_method_call(
      bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "GetNameOwner");
  if (!request) return BusError{BusFault::kNoConnection, request.error()};
  if (int r = sd_bus_message_append_basic(request->get(), 's', name.c_str());
      r < 0) {
    return BusError{BusFault::kNoAnswer, errno_text(r)};
  }
  auto reply = call(std::move(*request), kWatchLimit);
  if (!reply.ok()) return reply.error();
  const char* owner = nullptr;
  if (sd_bus_message_read_basic(reply.value().get(), 's', &owner) <= 0) {
    return BusError{BusFault::kUnreadable, "GetNameOwner: no name"};
  }
  // Copied, because the text belongs to the reply, which is released on return.
  return std::string(owner);
}

// Entries are pairs of owner and name. When a name passes from ":1.5" to ":1.9", its old entry
// goes and (":1.9", name) comes in; an empty owner means the name was given up, so nothing is
// added. One owner may hold several names, which is why the search goes by name.
void SdPlayerBus::owner_changed(const std::string& name,
                                const std::string& owner) {
  std::erase_if(spotify_owners_,
                [&name](const auto& entry) { return entry.second == name; });
  if (!owner.empty()) spotify_owners_.emplace_back(owner, name);
}

// The bus gives the sender as a unique name such as ":1.42", never as the MPRIS name, so it is
// compared with the owners.
bool SdPlayerBus::from_spotify(sd_bus_message* m) const {
  const char* sender = sd_bus_message_get_sender(m);
  if (sender == nullptr) return false;
  return std::any_of(
      spotify_owners_.begin(), spotify_owners_.end(),
      [sender](const auto& entry) { return entry.first == sender; });
}

int SdPlayerBus::Signals::on_properties(sd_bus_message* m, void* self,
                                        sd_bus_error*) {
  auto* bus = static_cast<SdPlayerBus*>(self);
  if (!bus->sink_ || !bus->from_spotify(m)) return 0;
  const char* interface = nullptr;
  // Reading the interface name also moves the cursor to the changed properties, where
  // changes_in_signal() expects it.
  if (sd_bus_message_read_basic(m, 's', &interface) <= 0) return 0;
  for (PlayerChange c : changes_in_signal(m)) bus->sink_(c);
  return 0;
}

int SdPlayerBus::Signals::on_seeked(sd_bus_message* m, void* self,
                                    sd_bus_error*) {
  auto* bus = static_cast<SdPlayerBus*>(self);
  // The new position in the signal is not read; the sink learns only that it changed.
  if (bus->sink_ && bus->from_spotify(m)) bus->sink_(PlayerChange::kPosition);
  return 0;
}

int SdPlayerBus::Signals::on_owner(sd_bus_message* m, void* self,
                                   sd_bus_error*) {
  auto* bus = static_cast<SdPlayerBus*>(self);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) {
    return 0;
  }
  if (!is_spotify_bus_name(name)) return 0;
  // The table is brought up to date before the sink hears of it, and also when there is no sink.
  bus->owner_changed(name, new_owner);
  if (bus->sink_) bus->sink_(PlayerChange::kPlayers);
  return 0;
}

std::optional<BusWait> SdPlayerBus::idle_wait() {
  if (!bus_ || sd_bus_is_open(bus_.get()) <= 0) return std::nullopt;
  // A connection that is not listening has nothing to wait for; the owning
  // thread asks for the watch again.
  if (!watching_) return std::nullopt;
  BusWait wait;
  wait.fd = sd_bus_get_fd(bus_.get());
  int events = sd_bus_get_events(bus_.get());
  if (wait.fd < 0 || events < 0) return std::nullopt;
  wait.events = static_cast<short>(events);
  std::uint64_t until_us = 0;
  // The time is an absolute moment in microseconds, and UINT64_MAX means there is none; `until`
  // then stays unset.
  if (sd_bus_get_timeout(bus_.get(), &until_us) > 0 && until_us != UINT64_MAX) {
    // sd-bus counts on CLOCK_MONOTONIC, as steady_clock does on Linux.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::int64_t now_us =
        std::int64_t(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
    // With the moment at 5000300 and the clock at 5000000, 300 microseconds are left. A moment
    // already past gives 0, so the poll returns at once.
    auto left = std::chrono::microseconds(
        std::max<std::int64_t>(0, std::int64_t(until_us) - now_us));
    wait.until = std::chrono::steady_clock::now() + left;
  }
  return wait;
}

// Needs bus_ to be set. Returns false when the connection is gone; bus_ is then empty, and the
// next connection() opens a new one.
bool SdPlayerBus::process_pending() {
  if (sd_bus_is_open(bus_.get()) > 0) {
    // Each round handles at most one piece of work, so it repeats until nothing is left (0) or an
    // error comes (negative).
    while (sd_bus_process(bus_.get(), nullptr) > 0) {
    }
  }
  // Asked a second time, because a hang-up by the other side may show only while its messages are
  // processed.
  if (sd_bus_is_open(bus_.get()) > 0) return true;
  bus_.reset();
  watching_ = false;
  return false;
}

void SdPlayerBus::dispatch() {
  if (!bus_) return;
  (void)process_pending();
}

BusResult<MessageHandle> SdPlayerBus::call(MessageHandle request,
                                           std::chrono::milliseconds limit) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // Limits here count whole milliseconds: none still waits one.
  int r = sd_bus_call(bus_.get(), request.get(),
                      bus_usec(std::max(limit, std::chrono::milliseconds(1))),
                      &error, &reply);
  // Owned from here on, so the reply is released on every way out.
  MessageHandle answer(reply);
  // Copied before the error is freed, since its message goes with it.
  std::string why = error.message ? error.message : errno_text(r);
  sd_bus_error_free(&error);
  // Nothing but replies is wanted; whatever else arrived (the bus's own
  // greetings) is dropped rather than queued for ever.
  if (!process_pending()) {
    return BusError{BusFault::kNoConnection,
                    "the session bus connection broke: " + why};
  }
  // With the connection still open, a timeout or an error reply counts as no answer, and
  // read_until() goes on to the next name. A broken connection, reported above, ends the reading
  // instead.
  if (r < 0) return BusError{BusFault::kNoAnswer, why};
  return answer;
}

BusResult<std::vector<std::string>> SdPlayerBus::list_names(
    std::chrono::milliseconds limit) {
  auto bus = connection();
  if (!bus.ok()) return bus.error();
  Result<MessageHandle> request = new_method_call(
      bus.value(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
      "org.freedesktop.DBus", "ListNames");
  if (!request) return BusError{BusFault::kNoConnection, request.error()};
  auto reply = call(std::move(*request), limit);
  if (!reply.ok()) return reply.error();
  sd_bus_message* m = reply.value().get();
  if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") <= 0) {
    return BusError{BusFault::kUnreadable, "ListNames: not a list of names"};
  }
  std::vector<std::string> names;
  const char* name = nullptr;
  int r = 0;
  while ((r = sd_bus_message_read_basic(m, 's', &name)) > 0) {
    names.emplace_back(name);
  }
  // The loop ends with 0 at the end of the list and a negative value on a bad message; a list cut
  // short is an error, not a shorter answer.
  if (r < 0) return BusError{BusFault::kUnreadable, errno_text(r)};
  return names;
}

BusResult<PlayerProperties> SdPlayerBus::player_properties(
    const std::string& bus_name, std::chrono::milliseconds limit) {
  auto bus = connection();
  if (!bus.ok()) return bus.error();
  Result<MessageHandle> request =
      new_method_call(bus.value(), bus_name.c_str(), "/org/mpris/MediaPlayer2",
                      "org.freedesktop.DBus.Properties", "GetAll");
  // Counts as no answer, unlike in list_names(), so a name no message can be made for does not
  // keep read_until() from trying the next.
  if (!request) return BusError{BusFault::kNoAnswer, request.error()};
  int r = 0;
  // Reading the state never starts a player.
  if ((r = sd_bus_message_set_auto_start(request->get(), 0)) < 0 ||
      (r = sd_bus_message_append_basic(request->get(), 's', kPlayerInterface)) <
          0) {
    return BusError{BusFault::kNoAnswer, errno_text(r)};
  }
  auto reply = call(std::move(*request), limit);
  if (!reply.ok()) return reply.error();
  std::optional<PlayerProperties> props =
      read_player_properties(reply.value().get());
  // Unreadable is not the same as silent: read_until() stops at this error without asking another
  // name.
  if (!props) {
    return BusError{
        BusFault::kUnreadable,
        "the player's properties are incomplete or of another kind"};
  }
  return std::move(*props);
}

}  // namespace quillmere
