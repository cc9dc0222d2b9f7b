// Only the user running the service may use it: requests from a real second
// account on this computer are refused on every route, the person's own are
// not. Creating the account needs root (as CI runs); skipped otherwise.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <sstream>
#include <thread>

#include "fakes.h"
#include "peer_owner.h"
#include "service_fixture.h"

namespace quillmere::testing {
namespace {

// The service's own requests must not reach anything outside this computer.
class NoNetwork final : public HttpClient {
 public:
  HttpResponse send(const HttpRequest&) override {
    return {0, "", "no network in this test"};
  }
};

// Lets a client that holds a connection finish on its own.
void wait_for_end(BackgroundChild& child) {
  for (int i = 0; i < 100 && child.running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  child.kill();
}

// A throwaway system account without a home or a login shell; removed again
// when the suite ends.
class OtherAccount {
 public:
  static std::optional<std::string> create(PosixCommandRunner& runner) {
    std::string name = "qlmpeer" + std::to_string(::getpid());
    auto made = runner.run({"useradd", "--system", "--no-create-home",
                            "--shell", "/usr/sbin/nologin", name},
                           std::chrono::seconds(20));
    if (!made.ok) return std::nullopt;
    return name;
  }
  static void remove(PosixCommandRunner& runner, const std::string& name) {
    (void)runner.run({"userdel", name}, std::chrono::seconds(20));
  }
};

class OtherUser : public ServiceFixture {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) return;
    PosixCommandRunner runner;
    name_ = OtherAccount::create(runner);
  }
  static void TearDownTestSuite() {
    if (!name_) return;
    PosixCommandRunner runner;
    OtherAccount::remove(runner, *name_);
    name_.reset();
  }

  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root to create a second account (run as root, "
                      "as CI does)";
    }
    ASSERT_TRUE(name_.has_value()) << "useradd failed";
    const passwd* entry = ::getpwnam(name_->c_str());
    ASSERT_NE(entry, nullptr);
    other_uid_ = entry->pw_uid;
    other_gid_ = entry->pw_gid;
    use_runner(&no_commands_);
    use_http(&no_network_);
    ServiceFixture::SetUp();
  }

  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(port()) + target;
  }

  // Runs curl as `user` (empty: as ourselves) for each target and returns
  // the status codes, one per target.
  std::vector<int> curl_codes(const std::string& user,
                              const std::vector<std::string>& targets,
                              const std::vector<std::string>& options = {}) {
    std::vector<std::string> command;
    if (!user.empty()) command = {"runuser", "-u", user, "--"};
    for (const char* part : {"curl", "--silent", "--max-time", "10",
                             "--write-out", "%{http_code}\\n"}) {
      command.emplace_back(part);
    }
    command.insert(command.end(), options.begin(), options.end());
    for (const auto& target : targets) {
      command.insert(command.end(), {"--output", "/dev/null", url(target)});
    }
    auto ran = runner_.run(command, std::chrono::seconds(60));
    std::vector<int> codes;
    std::istringstream lines(ran.output);
    for (std::string line; std::getline(lines, line);) {
      codes.push_back(std::atoi(line.c_str()));
    }
    return codes;
  }

  static std::optional<std::string> name_;
  uid_t other_uid_ = 0;
  gid_t other_gid_ = 0;
  // Runs curl and the holding clients; the service itself gets stand-ins.
  PosixCommandRunner runner_;
  NoCommands no_commands_;
  NoNetwork no_network_;
};

std::optional<std::string> OtherUser::name_;

const std::vector<std::string> kEveryKindOfTarget = {
    "/",
    "/index.html",
    "/icon.png",
    "/icon.svg",
    "/no-such-file",
    "/callback?error=access_denied",
    "/api/spotify/status",
    "/api/spotify/next",
    "/api/spotify/client",
    "/api/spotify/connect",
    "/api/spotify/disconnect",
    "/api/spotify/other",
    "/api/library",
    "/api/preferences",
    "/api/state",
    "/api/lyrics",
    "/api/spotify-apps",
    "/api/control?cmd=playpause",
    "/api/seek?seconds=10",
    "/api/volume?value=0.5",
    "/api/search?q=x",
    "/api/play-uri?uri=spotify:track:1",
    "/api/open?uri=spotify:track:1",
    "/api/open-search?q=x",
    "/api/playlist?url=x",
    "/api/launch",
    "/api/fix-connection",
    "/api/diagnose",
};

TEST_F(OtherUser, IsRefusedOnEveryRouteAndChangesNothing) {
  const std::vector<int> forbidden(kEveryKindOfTarget.size(), 403);
  EXPECT_EQ(curl_codes(*name_, kEveryKindOfTarget), forbidden) << "GET";
  EXPECT_EQ(
      curl_codes(
          *name_, kEveryKindOfTarget,
          {"--header", "Content-Type: application/json", "--data",
           R"({"liked":[1],"clientId":"0123456789abcdefABCDEF0123456789"})"}),
      forbidden)
      << "POST";
  EXPECT_EQ(curl_codes(*name_, {"/", "/api/state"}, {"--head"}),
            std::vector<int>({403, 403}))
      << "HEAD";
  // Nothing was saved or started on their behalf.
  EXPECT_FALSE(std::filesystem::exists(paths().data_dir));

  // The refusal says why, and the connection is closed after it.
  auto body = runner_.run({"runuser", "-u", *name_, "--", "curl", "--silent",
                           "--max-time", "10", url("/api/preferences")},
                          std::chrono::seconds(20));
  EXPECT_NE(body.output.find("403 Forbidden"), std::string::npos)
      << body.output;
  EXPECT_NE(body.output.find("only the user who runs Quillmere"),
            std::string::npos)
      << body.output;
}

TEST_F(OtherUser, TheServicesOwnUserIsServedAsBefore) {
  std::vector<int> codes = curl_codes("", kEveryKindOfTarget);
  ASSERT_EQ(codes.size(), kEveryKindOfTarget.size());
  for (size_t i = 0; i < codes.size(); ++i) {
    int expected = kEveryKindOfTarget[i] == "/no-such-file" ? 404 : 200;
    EXPECT_EQ(codes[i], expected) << kEveryKindOfTarget[i];
  }
  // The page's own requests, through the shared client.
  auto saved = json_of(post("/api/library", R"({"liked":[1]})"));
  EXPECT_EQ(saved["liked"], Json::parse("[1]"));
  // While the other account holds a connection open, ours still pass.
  auto holder = runner_.spawn(
      {"runuser", "-u", *name_, "--", "bash", "-c",
       "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port()) + "; sleep 1"});
  ASSERT_TRUE(holder) << holder.error();
  EXPECT_EQ(get("/api/preferences").status, 200);
  wait_for_end(**holder);
}

// Another account opens connections as fast as one process can, keeping
// the last few hundred open, while the owner asks ten times a second: the
// other account's connections are refused without taking anything the
// owner's requests need, so every one of those succeeds.
TEST_F(OtherUser, AFloodFromAnotherAccountNeverRefusesTheOwner) {
  constexpr auto kFlood = std::chrono::seconds(10);
  int counts[2];
  ASSERT_EQ(::pipe2(counts, O_CLOEXEC), 0);
  const uint16_t target = port();
  pid_t flooder = ::fork();
  ASSERT_GE(flooder, 0);
  if (flooder == 0) {
    // Only plain system calls from here on: the parent has threads.
    ::close(counts[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(other_gid_) != 0 ||
        ::setuid(other_uid_) != 0) {
      ::_exit(2);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(target);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static constexpr char kRequest[] = "GET /api/state HTTP/1.0\r\n\r\n";
    constexpr int kHeld = 256;
    int held[kHeld];
    for (int& fd : held) fd = -1;
    long opened = 0;
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      timespec now{};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec - start.tv_sec >= kFlood.count()) break;
      int& slot = held[opened % kHeld];
      if (slot >= 0) ::close(slot);
      slot = ::socket(AF_INET, SOCK_STREAM, 0);
      if (slot < 0) continue;
      if (::connect(slot, reinterpret_cast<sockaddr*>(&address),
                    sizeof address) == 0) {
        (void)::send(slot, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
        ++opened;
      }
    }
    (void)::write(counts[1], &opened, sizeof opened);
    ::_exit(0);
  }
  ::close(counts[1]);

  std::vector<std::string> failed;
  int asked = 0;
  const auto end = std::chrono::steady_clock::now() + kFlood;
  auto next = std::chrono::steady_clock::now();
  while (next < end) {
    std::this_thread::sleep_until(next);
    next += std::chrono::milliseconds(100);
    auto reply = get("/api/preferences");
    ++asked;
    if (reply.status != 200) failed.push_back(reply.describe());
  }
  long opened = 0;
  ssize_t got = ::read(counts[0], &opened, sizeof opened);
  ::close(counts[0]);
  int status = 0;
  ::waitpid(flooder, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the flooding client could not run as the other account";
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof opened));
  EXPECT_GE(asked, 90);
  EXPECT_TRUE(failed.empty()) << failed.size() << " of " << asked
                              << " owner requests failed while the other "
                                 "account opened "
                              << opened << " connections; first:\n"
                              << failed.front();
  // The flood was a flood, and it was still refused.
  EXPECT_GT(opened, 500) << "connections opened by the other account";
  EXPECT_EQ(curl_codes(*name_, {"/api/state"}), std::vector<int>({403}));
}

// A client whose IPv6 socket connects to ::ffff:127.0.0.1 sits in the
// kernel's IPv6 socket table; it is judged by its owner like any other.
TEST_F(OtherUser, AnIpv6ClientOfTheMappedAddressIsJudgedByItsOwner) {
  const std::string mapped = "[::ffff:127.0.0.1]:" + std::to_string(port());
  const std::vector<std::string> through_ipv6 = {
      "--connect-to", "127.0.0.1:" + std::to_string(port()) + ":" + mapped};
  const std::vector<std::string> targets = {"/", "/api/state",
                                            "/api/preferences"};
  EXPECT_EQ(curl_codes("", targets, through_ipv6),
            std::vector<int>({200, 200, 200}));
  EXPECT_EQ(curl_codes(*name_, targets, through_ipv6),
            std::vector<int>({403, 403, 403}));
}

// Both ways of finding a peer's owner agree with the kernel's answer for a
// real client of either user.
TEST_F(OtherUser, BothLookupsNameTheClientsOwner) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address),
      0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::string listen_port = std::to_string(ntohs(address.sin_port));

  struct Client {
    std::string user;  // empty: ourselves
    uid_t uid;
    // An IPv6 socket reaches the IPv4 listener through the mapped address.
    std::string address;
  };
  for (const Client& client : {Client{*name_, other_uid_, "127.0.0.1"},
                               Client{"", ::geteuid(), "127.0.0.1"},
                               Client{*name_, other_uid_, "::ffff:127.0.0.1"},
                               Client{"", ::geteuid(), "::ffff:127.0.0.1"}}) {
    std::vector<std::string> command = {
        "bash", "-c",
        "exec 3<>/dev/tcp/" + client.address + "/" + listen_port + "; sleep 1"};
    if (!client.user.empty()) {
      command.insert(command.begin(), {"runuser", "-u", client.user, "--"});
    }
    auto holder = runner_.spawn(command);
    ASSERT_TRUE(holder) << holder.error();
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 10000), 1) << "no client came";
    int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(accepted, 0);
    auto ends = connection_ends(accepted);
    ASSERT_TRUE(ends.has_value());
    EXPECT_EQ(peer_owner_by_netlink(*ends), client.uid)
        << client.user << " " << client.address;
    EXPECT_EQ(peer_owner_by_proc(*ends), client.uid)
        << client.user << " " << client.address;
    EXPECT_EQ(loopback_peer_owner(*ends), client.uid)
        << client.user << " " << client.address;
    ::close(accepted);
    wait_for_end(**holder);
  }
  ::close(listener);

  // A client that is gone has no owner, whichever way is asked.
  int lone = connect_loopback(port());
  ASSERT_GE(lone, 0);
  ConnectionEnds gone;
  length = sizeof gone.peer;
  ::getsockname(lone, reinterpret_cast<sockaddr*>(&gone.peer), &length);
  length = sizeof gone.local;
  ::getpeername(lone, reinterpret_cast<sockaddr*>(&gone.local), &length);
  gone.peer.sin_port = htons(ntohs(gone.peer.sin_port) ^ 1);
  EXPECT_EQ(peer_owner_by_netlink(gone), std::nullopt);
  EXPECT_EQ(peer_owner_by_proc(gone), std::nullopt);
  ::close(lone);
}

}  // namespace
}  // namespace quillmere::testing
