// The program at the head of the installer file. It finds the install script
// and the package at the end of its own file, writes both into a fresh private
// folder and replaces itself with bash running the script.
//
// It must start on any x86-64 Linux system, so it is linked statically and
// uses nothing beyond libc: no exceptions, no iostreams, and only fixed-size
// buffers of its own. Its only output is one line on standard error when it
// fails, always with exit status 2.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "container_format.h"

namespace {

namespace container = quillmere::container;

constexpr int kFailureStatus = 2;
// Room for a 4095-character folder path and its terminator.
constexpr size_t kFolderBufferSize = 4096;
// Room for any accepted folder path plus "/quillmere.rpm".
constexpr size_t kPathBufferSize = 4200;
constexpr size_t kChunkSize = 65536;

constexpr char kCannotReadItself[] =
    "Quillmere installer: cannot read itself.\n";
constexpr char kIncomplete[] =
    "Quillmere installer: the file is incomplete. Download it again.\n";
constexpr char kDamaged[] =
    "Quillmere installer: the file is damaged. Download it again.\n";
constexpr char kCannotCreateFolder[] =
    "Quillmere installer: cannot create a temporary folder (%s).\n";
constexpr char kCannotUnpack[] = "Quillmere installer: cannot unpack (%s).\n";
constexpr char kBashNotFound[] = "Quillmere installer: bash was not found.\n";

// Texts for the two failures that come with no error code of their own.
constexpr char kFolderPathTooLongText[] = "File name too long";
constexpr char kEndedEarlyText[] = "Unexpected end of file";

void write_all_to_stderr(const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = write(STDERR_FILENO, text, length);
    if (written <= 0) return;  // Nowhere left to report to.
    text += written;
    length -= static_cast<size_t>(written);
  }
}

[[noreturn]] void fail(const char* line) {
  write_all_to_stderr(line, strlen(line));
  _exit(kFailureStatus);
}

[[noreturn]] void fail_because(const char* format, const char* reason) {
  char line[512];
  const int length = snprintf(line, sizeof line, format, reason);
  if (length < 0) _exit(kFailureStatus);
  const size_t usable = static_cast<size_t>(length) < sizeof line
                            ? static_cast<size_t>(length)
                            : sizeof line - 1;
  write_all_to_stderr(line, usable);
  _exit(kFailureStatus);
}

enum class CopyOutcome { kDone, kSystemError, kSourceEndedEarly };

// Copies `length` bytes at `offset` of `source` into a new file at
// `destination`. Positioned reads leave the source's file position alone, so
// both copies share one descriptor. On failure errno describes a system
// error, and whatever was written stays where it is.
[[nodiscard]] CopyOutcome copy_range(int source, uint64_t offset,
                                     uint64_t length, const char* destination,
                                     mode_t mode) {
  const int target =
      open(destination, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (target < 0) return CopyOutcome::kSystemError;

  CopyOutcome outcome = CopyOutcome::kDone;
  unsigned char chunk[kChunkSize];
  while (length > 0 && outcome == CopyOutcome::kDone) {
    const size_t wanted =
        length < kChunkSize ? static_cast<size_t>(length) : kChunkSize;
    const ssize_t got =
        pread(source, chunk, wanted, static_cast<off_t>(offset));
    if (got < 0) {
      outcome = CopyOutcome::kSystemError;
      break;
    }
    if (got == 0) {
      outcome = CopyOutcome::kSourceEndedEarly;
      break;
    }
    size_t done = 0;
    while (done < static_cast<size_t>(got)) {
      // A write that stores nothing without an error is reported as an
      // input/output error rather than as a stale errno.
      errno = EIO;
      const ssize_t written =
          write(target, chunk + done, static_cast<size_t>(got) - done);
      if (written <= 0) {
        outcome = CopyOutcome::kSystemError;
        break;
      }
      done += static_cast<size_t>(written);
    }
    offset += static_cast<uint64_t>(got);
    length -= static_cast<uint64_t>(got);
  }

  if (outcome != CopyOutcome::kDone) {
    const int saved = errno;
    close(target);
    errno = saved;
    return outcome;
  }
  // Delayed write errors (a full disk, a quota) may only surface here.
  if (close(target) != 0) return CopyOutcome::kSystemError;
  return CopyOutcome::kDone;
}

void unpack_or_fail(int source, uint64_t offset, uint64_t length,
                    const char* destination, mode_t mode) {
  switch (copy_range(source, offset, length, destination, mode)) {
    case CopyOutcome::kDone:
      return;
    case CopyOutcome::kSourceEndedEarly:
      fail_because(kCannotUnpack, kEndedEarlyText);
    case CopyOutcome::kSystemError:
      fail_because(kCannotUnpack, strerror(errno));
  }
}

// TMPDIR counts only as an absolute path; anything else means /tmp.
const char* base_folder() {
  const char* tmpdir = getenv("TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] == '/') return tmpdir;
  return "/tmp";
}

}  // namespace

int main() {
  const int self = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (self < 0) fail(kCannotReadItself);

  struct stat self_status;
  if (fstat(self, &self_status) != 0) fail(kCannotReadItself);
  if (self_status.st_size < static_cast<off_t>(container::kTrailerSize)) {
    fail(kCannotReadItself);
  }
  const uint64_t file_size = static_cast<uint64_t>(self_status.st_size);

  unsigned char trailer[container::kTrailerSize];
  const ssize_t trailer_read =
      pread(self, trailer, sizeof trailer,
            static_cast<off_t>(file_size - container::kTrailerSize));
  if (trailer_read != static_cast<ssize_t>(sizeof trailer)) fail(kIncomplete);
  if (!container::has_magic(trailer)) fail(kIncomplete);

  const uint64_t script_length =
      container::decode_length(trailer + container::kScriptLengthOffset);
  const uint64_t package_length =
      container::decode_length(trailer + container::kPackageLengthOffset);
  if (!container::lengths_fit(script_length, package_length, file_size)) {
    fail(kDamaged);
  }

  char folder[kFolderBufferSize];
  const int folder_length = snprintf(
      folder, sizeof folder, "%s/quillmere-installer-XXXXXX", base_folder());
  if (folder_length < 0 ||
      static_cast<size_t>(folder_length) >= sizeof folder) {
    fail_because(kCannotCreateFolder, kFolderPathTooLongText);
  }
  if (mkdtemp(folder) == nullptr) {
    fail_because(kCannotCreateFolder, strerror(errno));
  }

  char script_path[kPathBufferSize];
  char package_path[kPathBufferSize];
  snprintf(script_path, sizeof script_path, "%s/install.sh", folder);
  snprintf(package_path, sizeof package_path, "%s/quillmere.rpm", folder);

  const uint64_t package_offset =
      file_size - container::kTrailerSize - package_length;
  const uint64_t script_offset = package_offset - script_length;
  unpack_or_fail(self, script_offset, script_length, script_path, 0700);
  unpack_or_fail(self, package_offset, package_length, package_path, 0644);
  close(self);

  // A caller's own values must never point the script at other files.
  if (setenv("QUILLMERE_RPM", package_path, 1) != 0 ||
      setenv("QUILLMERE_TMP", folder, 1) != 0) {
    fail_because(kCannotUnpack, strerror(errno));
  }

  char bash_name[] = "bash";
  char* const arguments[] = {bash_name, script_path, nullptr};
  execv("/bin/bash", arguments);
  execvp("bash", arguments);
  fail(kBashNotFound);
}
