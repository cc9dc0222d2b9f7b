/*
 * Turns what the launcher, the system probe and the bridge report into a JSON array of four check
 * rows in a fixed order. A failed check does not end the run; only the player check depends on an
 * earlier result, the playerctl lookup.
 */
#include "diagnose.h"

#include <string>
#include <vector>

#include "text.h"

namespace quillmere {
namespace {

// `ok` is Json rather than bool so that a row can hold null, for a check that was not made.
Json row(std::string_view label, Json ok, std::string_view detail) {
  return Json{{"label", label},
              {"ok", std::move(ok)},
              {"detail", utf8_prefix(detail, kCheckDetailLimit)}};
}

// A snapshot member as text, whatever its kind.
std::string text_of(const Json& value) {
  // A string is returned as it is because dump() would put quotes around it; the number 7 becomes
  // "7".
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}

}  // namespace

Json diagnose(const SpotifyLauncher& launcher, const SystemProbe& probe,
              const SpotifyBridge& bridge) {
  Json rows = Json::array();

  std::vector<std::string> labels;
  for (const auto& app : launcher.spotify_apps()) {
    labels.push_back(app["label"].get<std::string>());
  }
  rows.push_back(row("Spotify is installed", !labels.empty(),
                     labels.empty() ? "Not found. Install it with: flatpak "
                                      "install flathub com.spotify.Client"
                                    : join(labels, ", ")));

  const std::string playerctl = probe.find_program("playerctl");
  rows.push_back(row(
      "The playerctl tool is installed", !playerctl.empty(),
      playerctl.empty() ? "Missing. Install it with: sudo dnf install playerctl"
                        : playerctl));

  // The row is added even without playerctl, with null instead of false, so an unchecked player is
  // not reported as closed.
  if (playerctl.empty()) {
    rows.push_back(
        row("Spotify is open", nullptr, "Checked once playerctl is installed"));
  } else {
    std::vector<std::string> names = bridge.spotify_players();
    rows.push_back(
        row("Spotify is open", !names.empty(),
            names.empty()
                ? "Spotify is not running, or has not announced itself yet"
                : "Seen as: " + join(names, ", ")));
  }

  // Taken once so that all three members come from the same snapshot. It must be a JSON object:
  // value() falls back to its default for a missing key but throws on other types.
  Json snapshot = bridge.state();
  rows.push_back(row("Quillmere is connected", snapshot.value("running", false),
                     "Showing: " + text_of(snapshot.value("title", Json())) +
                         " / " + text_of(snapshot.value("artist", Json()))));
  return rows;
}

}  // namespace quillmere
