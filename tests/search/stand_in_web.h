// A stand-in for an outside web service (a catalogue, Spotify's accounts
// service or Web API) on a loopback port: answers each path as told, after an
// optional delay, and records what it was asked. Used by the search's
// socket tests and its benchmark.
#pragma once

#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server.h"

namespace quillmere::testing {

struct StandInAnswer {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
};

// What a stand-in was asked.
struct StandInRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string param(const std::string& name) const {
    for (const auto& [key, value] : query) {
      if (key == name) return value;
    }
    return {};
  }
  std::string header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() != name.size()) continue;
      bool same = true;
      for (size_t i = 0; i < key.size() && same; ++i) {
        same = std::tolower(static_cast<unsigned char>(key[i])) ==
               std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) return value;
    }
    return {};
  }
};

class StandInWeb {
 public:
  using Answer = std::function<StandInAnswer(const StandInRequest&)>;

  StandInWeb() : state_(std::make_shared<State>()) {
    auto started = HttpServer::start(
        0, [state = state_](const Request& r) { return state->answer(r); });
    if (!started) throw std::runtime_error(started.error());
    server_ = std::move(started).value();
    port_ = server_->port();
  }
  ~StandInWeb() { stop(); }
  StandInWeb(const StandInWeb&) = delete;
  StandInWeb& operator=(const StandInWeb&) = delete;

  // "http://127.0.0.1:<port>", without a final "/".
  std::string base() const {
    return "http://127.0.0.1:" + std::to_string(port_);
  }

  void on(const std::string& path, Answer answer) {
    std::lock_guard guard(state_->mutex);
    state_->answers[path] = std::move(answer);
  }

  std::vector<StandInRequest> asked(const std::string& path) const {
    std::lock_guard guard(state_->mutex);
    std::vector<StandInRequest> found;
    for (const auto& r : state_->requests) {
      if (r.path == path) found.push_back(r);
    }
    return found;
  }

  // Stops listening: from now on nothing answers at this address.
  void stop() {
    if (server_) server_->close();
    server_.reset();
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, Answer> answers;
    std::vector<StandInRequest> requests;

    Reply answer(const Request& request) {
      StandInRequest asked{
          request.method, request.path, request.query, request.headers, {}};
      // Read the body even when unused: closing with unread bytes resets the
      // connection before the client has read the answer.
      if (auto length = request.header("Content-Length")) {
        auto body = request.read_body(std::stoul(*length));
        if (body) asked.body = *body;
      }
      Answer answer;
      {
        std::lock_guard guard(mutex);
        requests.push_back(asked);
        auto it = answers.find(request.path);
        if (it != answers.end()) answer = it->second;
      }
      if (!answer) return text_reply(404, "no such stand-in path");
      StandInAnswer a = answer(asked);
      std::this_thread::sleep_for(a.delay);
      Reply reply;
      reply.status = a.status;
      reply.content_type = "application/json";
      reply.body = std::move(a.body);
      return reply;
    }
  };

  std::shared_ptr<State> state_;
  std::unique_ptr<HttpServer> server_;
  uint16_t port_ = 0;
};

}  // namespace quillmere::testing
