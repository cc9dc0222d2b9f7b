// Writes an installer file: the launcher image, the install script and the
// package, unchanged and in that order, closed by the container trailer.
#ifndef QUILLMERE_LAUNCHER_CONTAINER_WRITER_H_
#define QUILLMERE_LAUNCHER_CONTAINER_WRITER_H_

#include <filesystem>

#include "result.h"

namespace quillmere::installer {

struct ContainerInputs {
  std::filesystem::path launcher;
  std::filesystem::path script;
  std::filesystem::path package;
};

// The file is built under a temporary name beside `output` and renamed into
// place only when complete, so a failed run leaves no half-written installer
// and an older file at `output` untouched. The result is executable (0755).
[[nodiscard]] Status write_container(const ContainerInputs& inputs,
                                     const std::filesystem::path& output);

}  // namespace quillmere::installer

#endif  // QUILLMERE_LAUNCHER_CONTAINER_WRITER_H_
