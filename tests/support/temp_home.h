#pragma once

#include <filesystem>

#include "paths.h"

namespace quillmere::testing {

// A private folder per test, with an empty `home` inside, removed afterwards
// even where a test took its own rights away. Every test that needs a home
// or scratch files takes one of these rather than making its own.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // The service's places inside this folder, serving `web_dir`.
  Paths paths(const std::filesystem::path& web_dir) const;

 private:
  std::filesystem::path root_;
};

}  // namespace quillmere::testing
