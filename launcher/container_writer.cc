/*
 * Builds an installer file by copying the launcher, script and package in turn into a temporary
 * file beside the output, then adding a trailer with the script and package lengths. The lengths
 * are counted during the copy, so the trailer has to come last. Only a finished file is renamed to
 * the output name; a failure on the way returns an error and the temporary file is removed by its
 * owner's destructor.
 */
#include "container_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "container_format.h"
#include "unique_fd.h"

namespace quillmere::installer {
namespace {

namespace fs = std::filesystem;
namespace container = quillmere::container;

// One buffer of 1 MiB serves all three copies, so memory use does not grow with the package.
constexpr size_t kChunkSize = 1 << 20;
constexpr mode_t kInstallerMode = 0755;

std::string system_error(const std::string& what, const fs::path& path,
                         int error) {
  return what + " " + path.string() + ": " + strerror(error);
}

// The file being built. Unless committed, it is removed when this goes out
// of scope, so every early return cleans up after itself.
class TemporaryFile {
 public:
  TemporaryFile(UniqueFd fd, fs::path path)
      : fd_(std::move(fd)), path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    // After a successful commit the temporary name no longer exists, so only an uncommitted file
    // is unlinked.
    fd_.reset();
    if (!committed_) ::unlink(path_.c_str());
  }

  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] const fs::path& path() const { return path_; }

  // The order matters: mode and contents are settled and flushed to disk before the rename makes
  // them visible under the output name. If a step fails, `committed_` stays false and the
  // destructor removes the file.
  [[nodiscard]] Status commit_as(const fs::path& output) {
    // mkostemp creates the file readable and writable by its owner only, and an installer has to
    // be executable.
    if (::fchmod(fd_.get(), kInstallerMode) != 0) {
      return failure(system_error("cannot set the mode of", path_, errno));
    }
    if (::fsync(fd_.get()) != 0) {
      return failure(system_error("cannot write", path_, errno));
    }
    // close can report a write error that had not shown up before, so its result is checked too.
    if (fd_.close() != 0) {
      return failure(system_error("cannot write", path_, errno));
    }
    // Replaces an existing output in one step; until then the old file stays as it was.
    if (::rename(path_.c_str(), output.c_str()) != 0) {
      return failure(system_error("cannot rename to", output, errno));
    }
    committed_ = true;
    return success();
  }

 private:
  UniqueFd fd_;
  fs::path path_;
  bool committed_ = false;
};

// Uses the output's own folder because rename cannot move a file between file systems. For
// "out/setup" the pattern is "out/.setup.tmp-XXXXXX"; a bare "setup" is placed in ".".
[[nodiscard]] Result<std::unique_ptr<TemporaryFile>> create_beside(
    const fs::path& output) {
  const fs::path folder =
      output.has_parent_path() ? output.parent_path() : fs::path(".");
  std::string name =
      (folder / ("." + output.filename().string() + ".tmp-XXXXXX")).string();
  // mkostemp overwrites the X's in place, so it needs a writable, zero-terminated copy, which
  // afterwards holds the real name.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) {
    return failure(system_error("cannot create a file in", folder, errno));
  }
  return std::make_unique<TemporaryFile>(UniqueFd(fd), fs::path(buffer.data()));
}

// write may take only part of the data, so the loop moves on by what was accepted. An interrupted
// call is repeated, and a write of zero bytes is reported as EIO rather than tried forever.
[[nodiscard]] Status write_all(int fd, const unsigned char* data, size_t size,
                               const fs::path& path) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      return failure(
          system_error("cannot write", path, written < 0 ? errno : EIO));
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return success();
}

// Appends the whole of `source` to `target` and gives the number of bytes
// copied. The count comes from what was read, not from a size taken earlier,
// so the trailer always matches the bytes really written.
[[nodiscard]] Result<uint64_t> append_file(const fs::path& source,
                                           const TemporaryFile& target,
                                           std::vector<unsigned char>& chunk) {
  const UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!input) return failure(system_error("cannot open", source, errno));
  uint64_t copied = 0;
  for (;;) {
    const ssize_t got = ::read(input.get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failure(system_error("cannot read", source, errno));
    // Zero means end of file, so an empty source returns 0, which write_container turns into an
    // error.
    if (got == 0) return copied;
    Status written = write_all(target.fd(), chunk.data(),
                               static_cast<size_t>(got), target.path());
    if (!written.ok()) return failure(written.error());
    copied += static_cast<uint64_t>(got);
  }
}

}  // namespace

Status write_container(const ContainerInputs& inputs, const fs::path& output) {
  auto created = create_beside(output);
  if (!created.ok()) return failure(created.error());
  // `created` owns the file until this function returns, so each early return below also deletes
  // it.
  TemporaryFile& file = *created.value();
  std::vector<unsigned char> chunk(kChunkSize);

  // Each region is refused when empty: the launcher treats a zero length as
  // damage, and an empty launcher image would not run at all.
  struct Region {
    const fs::path& path;
    const char* name;
  };
  // The order here is the order in the container, and `lengths` follows it: index 1 is the script,
  // index 2 the package.
  const std::array<Region, 3> regions = {{{inputs.launcher, "launcher"},
                                          {inputs.script, "install script"},
                                          {inputs.package, "package"}}};
  std::array<uint64_t, 3> lengths{};
  for (size_t i = 0; i < regions.size(); ++i) {
    auto copied = append_file(regions[i].path, file, chunk);
    if (!copied.ok()) return failure(copied.error());
    if (copied.value() == 0) {
      return failure(std::string("the ") + regions[i].name + " " +
                     regions[i].path.string() + " is empty");
    }
    lengths[i] = copied.value();
  }

  unsigned char trailer[container::kTrailerSize];
  memcpy(trailer, container::kMagic, container::kMagicSize);
  // Lowest byte first: a script of 300 bytes is stored as 44, 1 and six zeros.
  container::encode_length(lengths[1],
                           trailer + container::kScriptLengthOffset);
  container::encode_length(lengths[2],
                           trailer + container::kPackageLengthOffset);
  Status written = write_all(file.fd(), trailer, sizeof trailer, file.path());
  if (!written.ok()) return written;

  return file.commit_as(output);
}

}  // namespace quillmere::installer
