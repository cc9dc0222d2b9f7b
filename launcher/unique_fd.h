// Owns one file descriptor and closes it once.
#ifndef QUILLMERE_LAUNCHER_UNIQUE_FD_H_
#define QUILLMERE_LAUNCHER_UNIQUE_FD_H_

#include <unistd.h>

#include <utility>

namespace quillmere::installer {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }

  // Closes now and reports the result, for writers whose last errors only
  // show up at close.
  [[nodiscard]] int close_checked() { return ::close(std::exchange(fd_, -1)); }

  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_ = -1;
};

}  // namespace quillmere::installer

#endif  // QUILLMERE_LAUNCHER_UNIQUE_FD_H_
