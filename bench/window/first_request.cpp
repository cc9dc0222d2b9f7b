// Times a program from its start to the first opening of a file (the page the
// program's web view asks for). Usage: first_request FILE COMMAND [ARG...]
// Prints the milliseconds; the program's whole process group is then ended.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: first_request FILE COMMAND [ARG...]\n");
    return 2;
  }
  int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, argv[1], IN_OPEN) < 0) {
    std::perror("first_request: inotify");
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    // The program's own output would mix with the figure.
    freopen("/dev/null", "w", stdout);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  setpgid(child, child);
  pollfd event{watch, POLLIN, 0};
  int ready = poll(&event, 1, 120000);
  auto seen = std::chrono::steady_clock::now();
  kill(-child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  kill(-child, SIGKILL);  // a helper process left behind
  if (ready != 1) {
    std::fprintf(stderr, "first_request: no request within 120 s\n");
    return 1;
  }
  std::printf("%.1f\n",
              std::chrono::duration<double, std::milli>(seen - start).count());
  return 0;
}
