#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "text.h"
#include "unique_fd.h"

extern char** environ;

namespace quillmere {
namespace {

// Output beyond this is drained but not kept: no caller needs more, and a
// runaway child must not grow our memory.
constexpr size_t kOutputCap = 16 * 1024 * 1024;

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

[[nodiscard]] bool make_pipe(Pipe& p) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of a program that another thread starts at the same moment. The
  // dup2 file actions clear the flag on the copies the child is meant to have.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read = UniqueFd(fds[0]);
  p.write = UniqueFd(fds[1]);
  return true;
}

// Spawn attributes and file actions, released in every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

enum class Session { kSame, kNew };

// The empty mask starts the child with no signal blocked, whatever the calling thread blocks. With
// kNew the child leads a session of its own, away from our terminal.
void prepare(SpawnSetup& setup, Session session) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // We ignore SIGPIPE; an ignored signal would survive exec into the child.
  sigaddset(&defaults, SIGPIPE);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (session == Session::kNew) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(setup.attr(), flags);
  posix_spawnattr_setsigmask(setup.attr(), &none);
  posix_spawnattr_setsigdefault(setup.attr(), &defaults);
}

// Standard input and output on /dev/null: nobody reads or feeds these.
void discard_input_and_output(SpawnSetup& setup) {
  posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY,
                                   0);
  posix_spawn_file_actions_addopen(setup.actions(), 1, "/dev/null", O_WRONLY,
                                   0);
}

// Must be the last file action: the ones before it still need the pipes.
void close_the_rest(SpawnSetup& setup) {
  posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3);
}

// The pointers borrow the strings in args, so args must stay alive and unchanged while the result
// is in use. The closing null marks the end of the list.
std::vector<char*> argv_of(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Written once before any thread starts, read only afterwards.
std::vector<std::string>* frozen_texts = nullptr;
std::vector<char*>* frozen_environment = nullptr;

char* const* child_environment() {
  return frozen_environment != nullptr ? frozen_environment->data() : environ;
}

// Starts the prepared child; the error is the system's reason it did not.
Result<pid_t> spawn_prepared(SpawnSetup& setup,
                             const std::vector<std::string>& args,
                             char* const* envp) {
  auto argv = argv_of(args);
  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno, so rc is what strerror gets.
  int rc = posix_spawnp(&pid, argv[0], setup.actions(), setup.attr(),
                        argv.data(), envp);
  if (rc != 0) return failure(std::strerror(rc));
  return pid;
}

// Commands whose output we read get a fixed numeric locale: playerctl prints
// and parses numbers in the person's locale, so under a German one a volume
// of 0.500 would read as 0 and a position of "12,5" would not parse. C.UTF-8
// keeps text in UTF-8. Programs started for the person keep their locale.
std::vector<char*> environment_for_reading(std::vector<std::string>& storage) {
  storage.clear();
  for (char* const* e = child_environment(); e != nullptr && *e != nullptr;
       ++e) {
    if (std::strncmp(*e, "LC_ALL=", 7) == 0) continue;
    storage.emplace_back(*e);
  }
  storage.emplace_back("LC_ALL=C.UTF-8");
  std::vector<char*> envp;
  envp.reserve(storage.size() + 1);
  for (auto& entry : storage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  return envp;
}

// The thread sleeps in waitpid for as long as the child lives. Without that wait, an ended child
// would stay behind as a zombie.
void reap_in_background(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

// Standard error kept from a background child; playerctl's error is one line.
constexpr size_t kErrorCap = 64 * 1024;

class PosixBackgroundChild final : public BackgroundChild {
 public:
  PosixBackgroundChild(pid_t pid, UniqueFd error)
      : pid_(pid), error_(std::move(error)) {}
  ~PosixBackgroundChild() override { kill(); }
  PosixBackgroundChild(const PosixBackgroundChild&) = delete;
  PosixBackgroundChild& operator=(const PosixBackgroundChild&) = delete;

  // Draining on each call also makes room in the pipe, so a talkative child does not stay stuck on
  // a write. The second drain, after the child is reaped, picks up what it wrote between the first
  // one and its end.
  bool running() override {
    drain();
    if (ended_) return false;
    int status = 0;
    pid_t w = ::waitpid(pid_, &status, WNOHANG);
    if (w == pid_) {
      finish(status);
      drain();
      return false;
    }
    // ECHILD: someone else reaped it; treat it as ended with a failure.
    if (w < 0 && errno != EINTR) {
      // In a status of -1 the low seven bits are all set, so WIFEXITED is false and exited_zero
      // answers false.
      finish(-1);
      return false;
    }
    return true;
  }

  bool exited_zero() const override {
    // status_ starts at 0, which would read as success, so ended_ has to be checked first.
    return ended_ && WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
  }

  std::string error_text() override {
    drain();
    return error_text_;
  }

  void kill() override {
    // Once the child is reaped, the system may give its pid to another process, so no signal may
    // be sent after that. This also lets the destructor call kill at any time.
    if (ended_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    finish(status);
  }

 private:
  void finish(int status) {
    ended_ = true;
    status_ = status;
  }

  // The pipe is non-blocking: takes what is there without waiting.
  void drain() {
    if (error_.get() < 0) return;
    char buf[4096];
    while (true) {
      ssize_t n = ::read(error_.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;  // EAGAIN: nothing more for now
      if (n == 0) {
        // Zero bytes means that no write end is open any more. Closing our end turns later drains
        // into no-ops.
        error_.reset();
        return;
      }
      // Reading goes on past the cap, and the surplus is dropped, so the child is not held up by a
      // full pipe. With 65000 bytes kept and 4096 just read, 536 more are added to reach 65536.
      if (error_text_.size() < kErrorCap) {
        error_text_.append(buf, static_cast<size_t>(std::min<ssize_t>(
                                    n, kErrorCap - error_text_.size())));
      }
    }
  }

  pid_t pid_;
  UniqueFd error_;
  std::string error_text_;
  bool ended_ = false;
  int status_ = 0;
};

Status start_discarding_output(const std::vector<std::string>& args,
                               Session session) {
  if (args.empty()) return failure("no command");
  SpawnSetup setup;
  prepare(setup, session);
  discard_input_and_output(setup);
  posix_spawn_file_actions_addopen(setup.actions(), 2, "/dev/null", O_WRONLY,
                                   0);
  close_the_rest(setup);
  auto pid = spawn_prepared(setup, args, child_environment());
  if (!pid) return failure(pid.error());
  reap_in_background(*pid);
  return success();
}

// The time a child command has left, from its start.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : at_(std::chrono::steady_clock::now() + limit) {}

  // Whole milliseconds, 0 once the time is up.
  int remaining_ms() const {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        at_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
  }

 private:
  std::chrono::steady_clock::time_point at_;
};

// Starts `args` with standard input on /dev/null and standard output and
// error into the write ends of `out` and `err`, which are closed here once
// the child holds them.
[[nodiscard]] Result<pid_t> spawn_into_pipes(
    const std::vector<std::string>& args, Pipe& out, Pipe& err) {
  SpawnSetup setup;
  prepare(setup, Session::kSame);
  posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY,
                                   0);
  posix_spawn_file_actions_adddup2(setup.actions(), out.write.get(), 1);
  posix_spawn_file_actions_adddup2(setup.actions(), err.write.get(), 2);
  close_the_rest(setup);

  std::vector<std::string> env_storage;
  auto envp = environment_for_reading(env_storage);
  auto spawned = spawn_prepared(setup, args, envp.data());
  out.write.reset();
  err.write.reset();
  return spawned;
}

enum class Ending { kInTime, kTimedOut, kLost };

// Reads both pipes until the child closes them, keeping standard output (up
// to its cap) in `output` and dropping standard error. A poll that fails
// counts as running out of time: the child is killed either way.
[[nodiscard]] Ending read_until_closed(const Pipe& out, const Pipe& err,
                                       const Deadline& deadline,
                                       std::string& output) {
  bool open[2] = {true, true};
  char buf[65536];
  while (open[0] || open[1]) {
    pollfd fds[2] = {{open[0] ? out.read.get() : -1, POLLIN, 0},
                     {open[1] ? err.read.get() : -1, POLLIN, 0}};
    int left = deadline.remaining_ms();
    int r = left == 0 ? 0 : ::poll(fds, 2, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return Ending::kTimedOut;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || fds[k].revents == 0) continue;
      ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        open[k] = false;
        continue;
      }
      if (k == 0 && output.size() < kOutputCap) {
        output.append(buf, static_cast<size_t>(std::min<ssize_t>(
                               n, kOutputCap - output.size())));
      }
    }
  }
  return Ending::kInTime;
}

// Waits for the child whose pipes are closed (it is exiting, or has handed
// them on) until the deadline; kLost when someone else reaped it.
[[nodiscard]] Ending wait_for_exit(pid_t pid, const Deadline& deadline,
                                   int& status) {
  while (true) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) return Ending::kInTime;
    if (w < 0 && errno != EINTR) return Ending::kLost;
    if (deadline.remaining_ms() == 0) return Ending::kTimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

RunOutput PosixCommandRunner::run(const std::vector<std::string>& args,
                                  std::chrono::milliseconds limit) {
  if (args.empty()) return {};
  Pipe out;
  Pipe err;
  if (!make_pipe(out) || !make_pipe(err)) return {};
  auto spawned = spawn_into_pipes(args, out, err);
  if (!spawned) return {};
  const pid_t pid = *spawned;

  const Deadline deadline(limit);
  std::string output;
  int status = 0;
  Ending ending = read_until_closed(out, err, deadline, output);
  if (ending == Ending::kInTime) ending = wait_for_exit(pid, deadline, status);
  if (ending == Ending::kLost) return {};
  if (ending == Ending::kTimedOut) {
    kill_and_reap(pid);
    return {};
  }
  if (!is_valid_utf8(output)) return {};
  bool exited_zero = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return {trim(output), exited_zero};
}

Status PosixCommandRunner::start_detached(
    const std::vector<std::string>& args) {
  return start_discarding_output(args, Session::kNew);
}

Status PosixCommandRunner::start(const std::vector<std::string>& args) {
  return start_discarding_output(args, Session::kSame);
}

// A runner that does not override this reports an error to its callers and can still be
// instantiated.
Result<std::unique_ptr<BackgroundChild>> CommandRunner::spawn(
    const std::vector<std::string>&) {
  return failure("this runner cannot start background children");
}

Result<std::unique_ptr<BackgroundChild>> PosixCommandRunner::spawn(
    const std::vector<std::string>& args) {
  if (args.empty()) return failure("no command");
  Pipe err;
  if (!make_pipe(err)) return failure(std::strerror(errno));
  if (::fcntl(err.read.get(), F_SETFL, O_NONBLOCK) != 0) {
    return failure(std::strerror(errno));
  }
  SpawnSetup setup;
  prepare(setup, Session::kNew);
  discard_input_and_output(setup);
  posix_spawn_file_actions_adddup2(setup.actions(), err.write.get(), 2);
  close_the_rest(setup);
  auto pid = spawn_prepared(setup, args, child_environment());
  if (!pid) return failure(pid.error());
  err.write.reset();
  return std::unique_ptr<BackgroundChild>(
      std::make_unique<PosixBackgroundChild>(*pid, std::move(err.read)));
}

void freeze_child_environment() {
  if (frozen_environment != nullptr) return;
  // Kept for the process's life: children may be started until the end.
  frozen_texts = new std::vector<std::string>();
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    frozen_texts->emplace_back(*e);
  }
  auto* pointers = new std::vector<char*>();
  for (std::string& text : *frozen_texts) pointers->push_back(text.data());
  pointers->push_back(nullptr);
  frozen_environment = pointers;
}

}  // namespace quillmere
