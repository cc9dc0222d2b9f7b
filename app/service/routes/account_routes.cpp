#include "account_routes.h"

#include <optional>
#include <string>
#include <utility>

namespace quillmere {

Reply spotify_callback_route(SpotifyAccount& account, const Request& request) {
  return html_reply(
      sign_in_result_page(account.finish_login_from_browser(request.query)));
}

Reply spotify_status_route(const SpotifyAccount& account,
                           const Request& request) {
  return json_reply(account.status(request.port));
}

Reply spotify_next_route(SpotifyAccount& account) {
  // Without a usable account the Web API is not asked at all.
  std::optional<Json> item =
      account.usable() ? account.next_up() : std::nullopt;
  return json_reply({{"ok", item.has_value()},
                     {"item", item ? std::move(*item) : Json(nullptr)}});
}

Reply spotify_client_route(SpotifyAccount& account, const Request& request,
                           const Json& body) {
  std::string cid;
  if (auto it = body.find("clientId"); it != body.end()) {
    if (!it->is_string()) return refusal(kBadClientId);
    cid = it->get<std::string>();
  }
  if (auto saved = account.set_client_id(cid); !saved) {
    return refusal(saved.error());
  }
  return json_reply(account.status(request.port));
}

Reply spotify_connect_route(SpotifyAccount& account, CommandRunner& runner,
                            const Request& request) {
  auto url = account.begin_login(request.port);
  if (!url) return refusal(url.error());
  // The person's own browser, where they are already signed in to Spotify;
  // the address is still in the reply when no browser opens.
  (void)runner.start_detached({"xdg-open", *url});
  return json_reply({{"ok", true}, {"url", *url}});
}

Reply spotify_disconnect_route(SpotifyAccount& account,
                               const Request& request) {
  if (auto done = account.disconnect(); !done) return refusal(done.error());
  return json_reply(account.status(request.port));
}

}  // namespace quillmere
