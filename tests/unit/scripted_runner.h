#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "process.h"

namespace quillmere::testing {

// A command runner that answers from a script: each command line (arguments
// joined by single spaces) has a queue of answers, the last one repeating.
// Anything unscripted fails with no output, as a missing program would.
class ScriptedRunner final : public CommandRunner {
 public:
  struct Call {
    std::string line;
    std::chrono::milliseconds limit;
  };

  // Appends answers for `line`, in order.
  ScriptedRunner& on(const std::string& line, std::string output, bool ok) {
    std::lock_guard lock(mutex_);
    script_[line].push_back(RunOutput{std::move(output), ok});
    return *this;
  }
  // Forgets every answer for `line`.
  ScriptedRunner& forget(const std::string& line) {
    std::lock_guard lock(mutex_);
    script_.erase(line);
    return *this;
  }

  RunOutput run(const std::vector<std::string>& args,
                std::chrono::milliseconds limit) override {
    std::string line;
    for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
    std::lock_guard lock(mutex_);
    calls_.push_back({line, limit});
    auto it = script_.find(line);
    if (it == script_.end() || it->second.empty()) return {};
    RunOutput answer = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return answer;
  }

  Status start_detached(const std::vector<std::string>&) override {
    return failure("not scripted");
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& c : calls_) out.push_back(c.line);
    return out;
  }
  size_t count(const std::string& line) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& c : calls_) n += c.line == line;
    return n;
  }
  void clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<RunOutput>> script_;
  std::vector<Call> calls_;
};

}  // namespace quillmere::testing
