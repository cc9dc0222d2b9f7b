#pragma once

#include <filesystem>
#include <string_view>

namespace quillmere {

// The application log: one time-stamped entry per call, never raising.
class Log {
 public:
  // Creates the log folder (with parents); a failure only means later entries
  // are lost.
  explicit Log(std::filesystem::path file);

  void log(std::string_view message) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace quillmere
