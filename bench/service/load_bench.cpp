// Service load benchmarks against a real quillmere-serve process.
//
//   bench-service-load slow-clients   p95 latency with 200 idle connections
//                                     held open, against none
//   bench-service-load memory         resident memory after 100,000 mixed
//                                     requests, against after the first 1,000
//
// The last line of output is the figure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Filled by start_server and handed to stop_server, which ends the process and deletes `home`.
struct Server {
  pid_t pid = -1;
  uint16_t port = 0;
  std::filesystem::path home;
};

// Port 0 lets the system pick a free port, so the number has to be read back from the first line
// the server prints. Returning only after that line also means the caller need not guess when the
// server is up.
Server start_server(const std::filesystem::path& program) {
  Server s;
  char pattern[] = "/tmp/quillmere-bench-XXXXXX";
  s.home = mkdtemp(pattern);
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  s.pid = fork();
  if (s.pid == 0) {
    // The child's standard output becomes the pipe; both original descriptors can then go, as
    // descriptor 1 keeps the write end open.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    // Points the server's home and configuration at the temporary folder rather than those of the
    // user running the benchmark.
    setenv("HOME", s.home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (s.home / "config").c_str(), 1);
    execl(program.c_str(), program.c_str(), "--port", "0", nullptr);
    // Reached only when execl fails. The parent then reads end of file and reports that no address
    // was printed.
    _exit(127);
  }
  // While the parent held its own write end, the read below would never see end of file from a
  // child that had died.
  close(out[1]);
  char line[128] = {};
  size_t got = 0;
  // Reads one byte at a time up to the newline and leaves the last byte of `line` zero, so the
  // text is always terminated.
  while (got < sizeof line - 1) {
    ssize_t n = read(out[0], line + got, 1);
    if (n <= 0 || line[got] == '\n') break;
    ++got;
  }
  close(out[0]);
  const char* colon = std::strrchr(line, ':');
  if (colon == nullptr) {
    std::fprintf(stderr, "bench: the server printed no address\n");
    std::exit(1);
  }
  s.port = static_cast<uint16_t>(std::atoi(colon + 1));
  return s;
}

// Waits for the process to end before deleting its folder, so the server cannot write there during
// the removal.
void stop_server(Server& s) {
  kill(s.pid, SIGTERM);
  int status = 0;
  waitpid(s.pid, &status, 0);
  std::error_code ec;
  std::filesystem::remove_all(s.home, ec);
}

// The caller owns the returned descriptor and must close it; -1 means the connection failed.
int connect_to(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One whole request and reply; false when it failed.
bool exchange(uint16_t port, const std::string& request) {
  // Each exchange uses a new connection and reads until the server closes it, so a timing covers
  // connecting, the answer and the close. Success means that some bytes came back; the status line
  // is not looked at.
  int fd = connect_to(port);
  if (fd < 0) return false;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    close(fd);
    return false;
  }
  char buf[65536];
  bool any = false;
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) any = true;
  close(fd);
  return any;
}

std::string get(uint16_t port, const std::string& target) {
  return "GET " + target +
         " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

std::string post(uint16_t port, const std::string& target,
                 const std::string& body) {
  return "POST " + target +
         " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sends the requests one after another, then takes the value at 95% of the sorted list: with 500
// samples that is index 475, which leaves 24 above it.
double p95_ms(uint16_t port, int count) {
  std::vector<double> ms;
  std::string request = get(port, "/api/preferences");
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    if (!exchange(port, request)) {
      std::fprintf(stderr, "bench: request failed\n");
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start)
                     .count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[static_cast<size_t>(ms.size() * 0.95)];
}

// Reads the figure after the six characters of "VmRSS:", so "VmRSS:  5120 kB" gives 5120. Gives -1
// when no such line is found.
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

int slow_clients(const std::filesystem::path& program) {
  Server s = start_server(program);
  p95_ms(s.port, 200);  // warm-up
  // Alternate rounds with and without the idle clients so drift hits both.
  std::vector<double> without, with;
  for (int round = 0; round < 3; ++round) {
    without.push_back(p95_ms(s.port, 500));
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
      int fd = connect_to(s.port);
      if (fd < 0) break;
      // Half a request line, then silence: the slow-client pattern.
      send(fd, "GET / HTTP/1.0\r\n", 16, MSG_NOSIGNAL);
      idle.push_back(fd);
    }
    // A ratio measured with fewer connections could not be held against a goal set for 200.
    if (idle.size() != 200) {
      std::fprintf(stderr, "bench: only %zu idle connections opened\n",
                   idle.size());
      return 1;
    }
    with.push_back(p95_ms(s.port, 500));
    // Closed here so that the next round's first measurement runs without them.
    for (int fd : idle) close(fd);
  }
  stop_server(s);
  std::sort(without.begin(), without.end());
  std::sort(with.begin(), with.end());
  // The middle of three sorted rounds, so one disturbed round does not decide the result: 0.30,
  // 0.32 and 0.90 give 0.32.
  double base = without[1];
  double loaded = with[1];
  std::printf("p95 without idle clients: %.3f ms\n", base);
  std::printf("p95 with 200 idle clients: %.3f ms\n", loaded);
  std::printf("slow-clients p95 ratio: %.2f (goal <= 1.5)\n", loaded / base);
  return 0;
}

int memory(const std::filesystem::path& program, int total) {
  Server s = start_server(program);
  std::string liked = "{\"liked\":[";
  for (int i = 0; i < 50; ++i) {
    if (i) liked += ",";
    liked += "{\"title\":\"Song " + std::to_string(i) +
             "\",\"artist\":\"Artist\",\"album\":\"Album\",\"art\":\"\","
             "\"url\":\"\",\"addedAt\":1}";
  }
  liked += "]}";
  const std::string requests[] = {
      get(s.port, "/"),
      get(s.port, "/index.html"),
      get(s.port, "/api/preferences"),
      get(s.port, "/api/library"),
      post(s.port, "/api/library", liked),
  };
  long after_first = 0;
  auto start = Clock::now();
  for (int i = 0; i < total; ++i) {
    // Takes the five requests in turn, so a run of 100,000 sends each one 20,000 times.
    if (!exchange(s.port, requests[i % 5])) {
      std::fprintf(stderr, "bench: request %d failed\n", i);
      return 1;
    }
    // The baseline is taken after 1,000 requests so that memory claimed while the server settles
    // in does not count as growth.
    if (i + 1 == 1000) {
      usleep(200000);  // let the last connection threads finish
      after_first = rss_kib(s.pid);
    }
  }
  usleep(200000);
  // Must come before stop_server, since the process's /proc entry goes away with it.
  long after_all = rss_kib(s.pid);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stop_server(s);
  std::printf("%d requests in %.1f s\n", total, seconds);
  std::printf("resident after 1000: %ld KiB, after %d: %ld KiB\n", after_first,
              total, after_all);
  // Growth from 12288 to 13312 KiB prints as 1.00 MiB.
  std::printf("memory growth: %.2f MiB (goal <= 5)\n",
              (after_all - after_first) / 1024.0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // An ignored signal stays ignored across execl, so the server starts with this setting too.
  signal(SIGPIPE, SIG_IGN);
  // Finds the server beside this executable, whatever the current folder is.
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  auto program = self.parent_path() / "quillmere-serve";
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "slow-clients") return slow_clients(program);
  if (mode == "memory")
    return memory(program, argc > 2 ? std::atoi(argv[2]) : 100000);
  std::fprintf(stderr,
               "usage: bench-service-load slow-clients|memory [requests]\n");
  return 2;
}
