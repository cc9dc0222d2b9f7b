/*
 * Runs the browser sign-in in two halves. begin() makes a verifier and a state, remembers them in
 * pending_ and returns the address to open; finish() gets the browser's return parameters, takes
 * the matching entry out by its state and exchanges the code for tokens. pending_ is the only
 * state that changes and has its own mutex, which is not held during the token request. Nothing is
 * stored in the account file here: finish() hands the token answer to its caller, and
 * sign_in_result_page() turns the final status into HTML.
 */
#include "spotify_sign_in.h"

#include <optional>
#include <utility>

#include "json_members.h"
#include "pkce.h"

namespace quillmere {
namespace {

constexpr std::string_view kNoClientId = "Paste your Spotify Client ID first.";
constexpr std::string_view kExpiredSignIn =
    "This sign-in link has expired. Start again from Quillmere Settings.";

constexpr std::string_view kConnectedTitle = "Connected to Spotify";
constexpr std::string_view kConnectedMessage =
    "Quillmere can now search Spotify exactly and show the next song. You can "
    "close this tab.";
constexpr std::string_view kFailedTitle = "Sign-in did not finish";

// The first of several equal names wins. A missing parameter and an empty one both give empty
// text, and finish() treats them alike.
std::string first_param(const QueryFields& params, std::string_view name) {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

// Works through the input once, so the "&" of an entity it has just added is not escaped again:
// "<b>" becomes "&lt;b&gt;".
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

enum class Outcome { kConnected, kFailed };

// The message goes into the page as it is, so callers must pass HTML that is already escaped.
std::string result_page(Outcome outcome, std::string_view message_html) {
  bool ok = outcome == Outcome::kConnected;
  std::string title(ok ? kConnectedTitle : kFailedTitle);
  std::string colour = ok ? "#9cff73" : "#ff7a9a";
  return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
         "<meta charset=\"utf-8\">\n"
         "<title>Quillmere</title>\n<style>\n"
         "body{margin:0;height:100vh;display:grid;place-items:center;"
         "background:#07070b;color:#f4f4f8;font-family:system-ui,sans-serif}\n"
         ".card{text-align:center;max-width:460px;padding:24px}\n"
         ".brand{font-size:13px;font-weight:800;letter-spacing:.3em;"
         "color:#a99bff}\n"
         "h1{font-size:26px;margin:18px 0 10px;color:" +
         colour +
         "}\n"
         "p{color:#b8b8c6;line-height:1.6}\n"
         "</style>\n</head>\n<body>\n<div class=\"card\">\n"
         "<div class=\"brand\">QUILLMERE</div>\n<h1>" +
         title + "</h1>\n<p>" + std::string(message_html) +
         "</p>\n</div>\n</body>\n</html>\n";
}

}  // namespace

SpotifySignIn::SpotifySignIn(HttpClient& http, const Clock& clock,
                             const SpotifyAccountFile& file,
                             std::string accounts)
    : http_(http), clock_(clock), file_(file), accounts_(std::move(accounts)) {}

// Needs the port the service really listens on, since the browser is sent back there. The page
// shows the same text for the person to enter in their developer app, and Spotify compares the two
// exactly.
std::string SpotifySignIn::redirect_uri(uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/callback";
}

Result<std::string> SpotifySignIn::begin(uint16_t port) {
  std::string cid = file_.record().client_id;
  if (cid.empty()) return failure(std::string(kNoClientId));
  // 64 bytes encode to 88 characters, less two of padding: 86, within the 43 to 128 that PKCE
  // allows for a verifier.
  auto verifier = random_base64url(64);
  if (!verifier) return failure(verifier.error());
  std::string challenge = code_challenge(*verifier);
  if (challenge.empty()) return failure("SHA-256 is not available.");
  auto state = random_base64url(24);
  if (!state) return failure(state.error());
  std::string redirect = redirect_uri(port);
  {
    std::lock_guard guard(pending_mutex_);
    auto now = clock_.now();
    // Sign-ins that were started and then abandoned are cleared out whenever a new one begins, so
    // the map does not keep them for the whole run.
    std::erase_if(pending_, [now](const auto& entry) {
      return now - entry.second.created > kPendingSignInLifetime;
    });
    pending_[*state] = Pending{*verifier, redirect, now};
  }
  // Only the challenge travels through the browser. The verifier stays in pending_ until the token
  // request, where it proves that the same program began the sign-in.
  return accounts_ + "/authorize?" +
         encode_fields({{"client_id", cid},
                        {"response_type", "code"},
                        {"redirect_uri", redirect},
                        {"code_challenge_method", "S256"},
                        {"code_challenge", challenge},
                        {"scope", std::string(kSpotifyScopes)},
                        {"state", *state}},
                       SpaceEncoding::kPlus);
}

Result<Json> SpotifySignIn::finish(const QueryFields& params) {
  // Checked before the state is looked up, so an error answer leaves the pending entry in place.
  if (std::string error = first_param(params, "error"); !error.empty()) {
    return failure("Spotify did not allow the sign-in (" + error + ").");
  }
  std::string state = first_param(params, "state");
  std::string code = first_param(params, "code");
  std::optional<Pending> pending;
  {
    std::lock_guard guard(pending_mutex_);
    // Taken out whatever follows: each state serves at most once.
    if (auto node = pending_.extract(state)) pending = std::move(node.mapped());
  }
  // An unknown state, a used one and a missing code share one message. A return without a code
  // still uses up its state, because the entry is already out of the map.
  if (!pending || code.empty()) return failure(std::string(kExpiredSignIn));

  // The redirect address must equal the one sent to the authorize page, so the remembered text is
  // used rather than built again.
  TokenReply reply = request_token(http_, accounts_,
                                   {{"grant_type", "authorization_code"},
                                    {"code", code},
                                    {"redirect_uri", pending->redirect},
                                    {"client_id", file_.record().client_id},
                                    {"code_verifier", pending->verifier}},
                                   kTokenRequestLimit);
  // Status 0 means no answer came and is left to the check below, which reports the connection
  // error instead of a refusal.
  if (reply.status != 0 && (reply.status < 200 || reply.status >= 300)) {
    std::string text =
        "Spotify refused the sign-in (" + std::to_string(reply.status) +
        "). Check that the Redirect URI in your app is exactly " +
        pending->redirect;
    // Spotify's own reason tells an expired or reused code apart from a
    // wrong redirect address.
    if (!reply.description.empty()) {
      text += " (Spotify says: " + reply.description + ")";
    }
    return failure(text);
  }
  if (!reply.json) {
    if (reply.status == 0) {
      return failure("Could not reach Spotify: " + reply.error);
    }
    return failure("Spotify's answer could not be read: " + reply.error);
  }
  // Without tokens the sign-in did not happen, whatever the status says.
  if (text_of(*reply.json, "access_token").empty() ||
      text_of(*reply.json, "refresh_token").empty()) {
    return failure("Spotify did not send the sign-in tokens.");
  }
  return std::move(*reply.json);
}

// The failure text can carry the "error" parameter from the browser's address, so it is escaped;
// the success text is a constant from this file.
std::string sign_in_result_page(const Status& finished) {
  if (finished) return result_page(Outcome::kConnected, kConnectedMessage);
  return result_page(Outcome::kFailed, html_escape(finished.error()));
}

}  // namespace quillmere
