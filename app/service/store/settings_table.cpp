#include "settings_table.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "text.h"

namespace quillmere {
namespace {

enum class SettingKind {
  kChoice,  // one of the allowed texts
  kFlag,    // a JSON boolean, never a number or text
  kNumber,  // a number, or text holding one, within the range
  kWord,    // text of lower-case letters a-z, at most `longest` of them
};

// One setting: its key, default, kind, what it allows and why it refuses.
struct SettingRule {
  std::string_view key{};
  SettingKind kind{};
  std::string_view text_default{};            // kChoice, kWord
  bool flag_default = false;                  // kFlag
  double number_default = 0;                  // kNumber
  std::array<std::string_view, 4> allowed{};  // kChoice; empty slots unused
  double low = 0;                             // kNumber, inclusive
  double high = 0;                            // kNumber, inclusive
  size_t longest = 0;                         // kWord
  std::string_view refused{};                 // empty: "Invalid <key>"
  std::string_view unreadable{};  // kNumber: a value that is no number
};

constexpr SettingRule choice(std::string_view key, std::string_view fallback,
                             std::array<std::string_view, 4> allowed) {
  return {.key = key,
          .kind = SettingKind::kChoice,
          .text_default = fallback,
          .allowed = allowed};
}

constexpr SettingRule flag(std::string_view key, bool fallback) {
  return {.key = key, .kind = SettingKind::kFlag, .flag_default = fallback};
}

constexpr SettingRule number(std::string_view key, double fallback, double low,
                             double high, std::string_view unreadable,
                             std::string_view refused) {
  return {.key = key,
          .kind = SettingKind::kNumber,
          .number_default = fallback,
          .low = low,
          .high = high,
          .refused = refused,
          .unreadable = unreadable};
}

constexpr SettingRule word(std::string_view key, std::string_view fallback,
                           size_t longest, std::string_view refused) {
  return {.key = key,
          .kind = SettingKind::kWord,
          .text_default = fallback,
          .longest = longest,
          .refused = refused};
}

// The page keeps a copy of this table; the order is the order of the saved
// `settings` object.
constexpr std::array kSettings = {
    choice("theme", "midnight", {"midnight", "oled", "warm", "ocean"}),
    choice("accent", "violet", {"violet", "pink", "mint", "amber"}),
    choice("motion", "full", {"full", "gentle", "off"}),
    choice("textSize", "normal", {"normal", "large"}),
    flag("ambient", true),
    flag("visualizer", true),
    number("scrollRows", 1.66666666667, 0.5, 4,
           "Scroll distance must be a number",
           "Scroll distance must be between 0.5 and 4"),
    flag("smoothScroll", true),
    choice("startupView", "player", {"player", "liked", "playlists"}),
    flag("launchSpotify", true),
    flag("alwaysOnTop", false),
    flag("rememberWindow", true),
    flag("startFullscreen", false),
    flag("showDetails", true),
    flag("upNext", true),
    flag("shortcuts", true),
    // Any word is kept: the installation ids are only known at run time, and
    // one that matches none simply launches nothing chosen.
    word("spotifyApp", "", 20, "Invalid Spotify app"),
    // Off until the person agrees to send each song's names to LRCLIB.
    flag("onlineLyrics", false),
    flag("trayIcon", true),
    flag("songNotifications", false),
    // Not kept in the settings file: the autostart entry's presence is the
    // setting (see SettingsStore), so removing the entry by hand turns it off.
    flag("startWithComputer", false),
};

const SettingRule* rule_for(std::string_view key) {
  for (const SettingRule& rule : kSettings) {
    if (rule.key == key) return &rule;
  }
  return nullptr;
}

Json default_of(const SettingRule& rule) {
  switch (rule.kind) {
    case SettingKind::kFlag:
      return rule.flag_default;
    case SettingKind::kNumber:
      return rule.number_default;
    case SettingKind::kChoice:
    case SettingKind::kWord:
      break;
  }
  return std::string(rule.text_default);
}

bool is_allowed(const SettingRule& rule, const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return std::any_of(
      rule.allowed.begin(), rule.allowed.end(),
      [&](std::string_view a) { return !a.empty() && text == a; });
}

bool is_word(const SettingRule& rule, const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return text.size() <= rule.longest &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return c >= 'a' && c <= 'z'; });
}

// A JSON number, or text holding one (surrounding white space allowed).
std::optional<double> as_number(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  return read_number(value.get_ref<const std::string&>());
}

Error refusal_of(const SettingRule& rule) {
  if (rule.refused.empty()) return failure("Invalid " + std::string(rule.key));
  return failure(std::string(rule.refused));
}

// The value as it is saved, or why it is refused.
Result<Json> checked(const SettingRule& rule, const Json& value) {
  switch (rule.kind) {
    case SettingKind::kChoice:
      if (is_allowed(rule, value)) return value;
      break;
    case SettingKind::kFlag:
      if (value.is_boolean()) return value;
      break;
    case SettingKind::kWord:
      if (is_word(rule, value)) return value;
      break;
    case SettingKind::kNumber: {
      auto number = as_number(value);
      if (!number || !std::isfinite(*number)) {
        return failure(std::string(rule.unreadable));
      }
      // Text holding a number is saved as the number.
      if (*number >= rule.low && *number <= rule.high) return Json(*number);
      break;
    }
  }
  return refusal_of(rule);
}

}  // namespace

const Json& default_settings() {
  static const Json defaults = [] {
    Json d = Json::object();
    for (const SettingRule& rule : kSettings) {
      d[std::string(rule.key)] = default_of(rule);
    }
    return d;
  }();
  return defaults;
}

Result<Json> validate_settings(const Json& values) {
  if (!values.is_object()) return failure("Invalid settings");
  Json accepted = Json::object();
  for (const auto& [key, value] : values.items()) {
    const SettingRule* rule = rule_for(key);
    if (rule == nullptr) continue;
    auto saved = checked(*rule, value);
    if (!saved) return failure(saved.error());
    accepted[key] = std::move(*saved);
  }
  return accepted;
}

}  // namespace quillmere
