#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// Questions about the computer's programs and folders; a seam so tests can
// show installations that do not exist here.
class SystemProbe {
 public:
  virtual ~SystemProbe() = default;
  // Full path of the executable `name` on the search path, or empty text.
  virtual std::string find_program(std::string_view name) const = 0;
  virtual bool is_directory(const std::filesystem::path& path) const = 0;
  virtual bool exists(const std::filesystem::path& path) const = 0;
};

// The real computer. The search path is read on every question (PATH, or a
// fixed one given here), the way a shell finds commands.
class HostProbe final : public SystemProbe {
 public:
  HostProbe() = default;
  explicit HostProbe(std::string search_path)
      : search_path_(std::move(search_path)) {}

  std::string find_program(std::string_view name) const override;
  bool is_directory(const std::filesystem::path& path) const override;
  bool exists(const std::filesystem::path& path) const override;

 private:
  std::optional<std::string> search_path_;
};

}  // namespace quillmere
