// A stand-in for Spotify's accounts service and Web API over plain HTTP on
// loopback, written from the published flows: the authorization page
// (answered at once with the redirect a consenting person would get), the
// token endpoint with PKCE S256 checks and refresh-token rotation, and the
// few Web API calls the account link makes. Tests steer it through its
// setters and read back what it saw.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "http_types.h"
#include "server.h"

namespace quillmere::testing {

class FakeSpotifyWeb {
 public:
  // Registers `client_id` as the one developer app it knows.
  explicit FakeSpotifyWeb(std::string client_id);
  ~FakeSpotifyWeb();

  std::string accounts_base() const;  // for QUILLMERE_SPOTIFY_ACCOUNTS
  std::string api_base() const;       // for QUILLMERE_SPOTIFY_API
  uint16_t port() const { return server_->port(); }

  // --- Steering ---
  void deny_consent(bool deny);             // authorize redirects with an error
  void fail_token_exchange(int status);     // 0: normal
  void fail_refresh(int status);            // 0: normal
  void rotate_refresh_tokens(bool rotate);  // a new refresh token per refresh
  void revoke_access_tokens();              // live access tokens now get 401
  void forbid(std::string body);  // every Web API call: 403 with this body
  void fail_first_search_page(int status);  // 0: normal
  // Search requests wait until this many are in flight (or 5 s pass), so a
  // test can tell parallel pages from sequential ones.
  void gather_search_requests(int count);
  // Each search page takes this long to answer, like a distant server.
  void set_search_delay(std::chrono::milliseconds delay);
  void set_catalogue(std::vector<Json> tracks);
  void set_queue(std::vector<Json> tracks);
  void set_display_name(std::string name);
  void set_play_status(int status);

  // --- What it saw ---
  int token_exchanges() const;
  int refreshes() const;
  int api_calls(const std::string& path) const;
  int max_search_in_flight() const;
  std::vector<std::string> search_queries() const;  // raw query strings
  std::vector<Json> play_bodies() const;
  // Every access and refresh token it ever handed out.
  std::vector<std::string> issued_tokens() const;
  std::string current_refresh_token() const;

 private:
  Reply handle(const Request& request);
  Reply authorize(const Request& request);
  Reply token(const Request& request);
  Reply web_api(const Request& request);
  Reply search(const Request& request);
  std::string issue(const char* kind);

  struct Grant {
    std::string challenge;
    std::string redirect_uri;
    std::string client_id;
  };

  std::string client_id_;
  mutable std::mutex mutex_;
  std::condition_variable search_gate_;
  std::map<std::string, Grant> codes_;
  std::set<std::string> live_access_;
  std::set<std::string> live_refresh_;
  std::vector<std::string> issued_;
  std::string current_refresh_;
  int counter_ = 0;

  bool deny_ = false;
  int exchange_status_ = 0;
  int refresh_status_ = 0;
  bool rotate_ = true;
  std::string forbid_body_;
  bool forbidding_ = false;
  int first_page_status_ = 0;
  std::chrono::milliseconds search_delay_{0};
  int gather_ = 0;
  int in_flight_ = 0;
  int max_in_flight_ = 0;
  std::vector<Json> catalogue_;
  Json queue_ = Json::array();
  std::string display_name_ = "Ann Example";
  int play_status_ = 204;

  int exchanges_ = 0;
  int refreshes_ = 0;
  std::map<std::string, int> api_calls_;
  std::vector<std::string> search_queries_;
  std::vector<Json> play_bodies_;

  std::unique_ptr<HttpServer> server_;
};

// Reads an application/x-www-form-urlencoded body into ordered pairs.
std::vector<std::pair<std::string, std::string>> form_fields(
    const std::string& body);

}  // namespace quillmere::testing
