// Hostile input, interrupted writers, concurrency and descriptor hygiene.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "data_files.h"
#include "service_fixture.h"
#include "text.h"

namespace quillmere::testing {
namespace {

// A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
// search in the text and not as an error here.
std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class Faults : public ServiceFixture {
 protected:
  std::filesystem::path file(const char* name) const { return data_file(name); }
  std::string read(const char* name) const { return read_data_file(name); }
  // Sends a fresh request on a connection of its own. It uses EXPECT, so a caller that loops over
  // cases goes on to the next one after a failure.
  void expect_still_serving() {
    auto reply = get("/api/preferences");
    EXPECT_EQ(reply.status, 200) << "the service stopped answering\n"
                                 << reply.describe();
  }
};

TEST_F(Faults, UnwritableFolderAnswersOkFalseAndKeepsTheOldFile) {
  // The first save has to succeed, so that there is an old file for the failed save to leave
  // alone.
  ASSERT_EQ(json_of(post("/api/preferences",
                         R"({"settings":{"theme":"oled"}})"))["ok"],
            true);
  std::string before = read("preferences.json");
  // A folder in the way of the temporary file makes the write fail even for
  // root.
  std::filesystem::create_directory(file("preferences.tmp"));
  // The folder has the name of the temporary file, so the save fails before any rename. The reply
  // has to name that path, which shows that the failure is the one set up here.
  auto reply =
      json_of(post("/api/preferences", R"({"settings":{"theme":"warm"}})"));
  EXPECT_EQ(reply["ok"], false);
  EXPECT_NE(reply["message"].get<std::string>().find("preferences.tmp"),
            std::string::npos)
      << reply.dump();
  EXPECT_EQ(read("preferences.json"), before);
  std::filesystem::remove(file("preferences.tmp"));

  // A folder in place of the real file makes the rename fail: the temporary
  // file is removed again.
  std::filesystem::create_directories(file("liked.json") / "x");
  auto library = json_of(post("/api/library", R"({"liked":[1]})"));
  EXPECT_EQ(library["ok"], false);
  EXPECT_FALSE(std::filesystem::exists(file("liked.tmp")));
}

TEST_F(Faults, DataFolderUnderAFileIsReported) {
  std::filesystem::create_directories(paths().data_dir.parent_path());
  // With a regular file at the data folder's own path, nothing can be created beneath it, whoever
  // runs the test. The stream is a temporary, so the text is flushed and the file closed before
  // the request goes out.
  std::ofstream(paths().data_dir) << "not a folder";
  auto reply = json_of(post("/api/library", R"({"liked":[1]})"));
  EXPECT_EQ(reply["ok"], false);
  EXPECT_FALSE(reply["message"].get<std::string>().empty());
}

TEST_F(Faults, WriterKilledMidSaveAlwaysLeavesAParsableFile) {
  // The list is written once before the first fork. A child killed before its first rename
  // therefore still leaves a file to read, and the check below can demand one in every round.
  SettingsStore& store = service().store();
  ASSERT_TRUE(store.write_list(ListName::kLiked, Json::array()));
  // A fixed seed gives the same delays on each run, though where a kill lands in the save still
  // depends on scheduling.
  std::mt19937 random(42);
  for (int round = 0; round < 40; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // fork copies only the calling thread, so a lock that another thread held at that moment
      // would stay locked in the child. The child builds a store of its own instead of using the
      // service's. Its loop has no exit, so it does not return into the test framework.
      SettingsStore writer(paths().data_dir);
      for (int i = 0;; ++i) {
        Json items = Json::array();
        // The list length cycles with i: 2000 entries for i = 0, 3800 for i = 6, then 2000 again
        // for i = 7. Long and short files thus replace each other.
        for (int k = 0; k < 2000 + (i % 7) * 300; ++k) {
          items.push_back(
              {{"title", "song " + std::to_string(k)}, {"round", i}});
        }
        (void)writer.write_list(ListName::kLiked, items);
      }
    }
    // The delay is between 5 and 44 ms, which spreads the kills over the building, writing and
    // renaming of a list.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 40));
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure it is gone before the file is read; until then it could
    // still be renaming.
    int status = 0;
    ::waitpid(child, &status, 0);
    auto stored = read_json_file(file("liked.json"));
    ASSERT_TRUE(stored.has_value()) << "round " << round;
    ASSERT_TRUE(stored->is_array()) << "round " << round;
  }
}

// --- A library save that changes both lists is one commit.

Json tagged_entries(const std::string& tag, int count) {
  // The result depends on nothing but the tag and the count, so tests can compare whole lists with
  // ==, and the tag tells which save an entry came from.
  Json items = Json::array();
  for (int k = 0; k < count; ++k) {
    items.push_back({{"title", "song " + std::to_string(k)}, {"tag", tag}});
  }
  return items;
}

// The library as the next start of the service shows it.
Json library_after_restart(const Paths& paths) {
  PosixCommandRunner runner;
  CurlHttpClient web;
  SteadyClock clock;
  // Port 0 lets the system pick a free port, so restarts in a loop do not compete for one. A
  // failed start or an unreadable reply gives a null Json, which the callers' comparisons then
  // reject.
  auto started = start_server({runner, web, clock, paths}, 0);
  EXPECT_TRUE(started) << started.error();
  if (!started) return Json();
  RawReply reply = http(started->server->port(), "GET", "/api/library");
  // The service is stopped before the runner, client and clock declared above go out of scope.
  started->server_close();
  EXPECT_EQ(reply.status, 200) << reply.describe();
  auto parsed = parse_json(reply.body);
  EXPECT_TRUE(parsed) << reply.describe();
  return parsed ? std::move(parsed).value() : Json();
}

// Runs `save` in a child process that kills itself with SIGKILL right after
// the `stop_at`-th step of the commit (counting from 0); true when it died
// there.
bool killed_at_step(const Paths& paths, int stop_at,
                    const std::function<void(SettingsStore&)>& save) {
  pid_t child = ::fork();
  // A failed fork counts as "not killed there", so the caller's assertion reports it.
  if (child < 0) return false;
  if (child == 0) {
    int steps = 0;
    // The store calls this hook after each step of the commit. With stop_at 0 the first call kills
    // the process, with 2 the third. SIGKILL cannot be caught, so no destructor or cleanup in the
    // child runs after that step.
    SettingsStore writer(paths.data_dir, [&](CommitStep) {
      if (steps++ == stop_at) ::raise(SIGKILL);
    });
    // Reaching the next line means the save had no step number stop_at. The child then leaves with
    // _exit, which skips the exit handlers copied from the parent, and the normal exit makes this
    // function return false.
    save(writer);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // WTERMSIG means something only when WIFSIGNALED holds. A child that died of another signal,
  // such as a crash, gives false as well.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Picks out temporary twins by their ending and the marker, library.commit, by the word in its
// name. The folder must exist, because directory_iterator throws otherwise.
std::vector<std::string> leftovers(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(".tmp") || name.find("commit") != std::string::npos) {
      names.push_back(name);
    }
  }
  return names;
}

// Stopped after each step of a two-list save (the first rename included),
// the next start shows the old pair before the commit marker is on disk and
// the new pair from then on, and nothing of the save is left behind.
TEST(LibraryCommit, AStopAtAnyStepShowsTheOldPairOrTheNewPair) {
  struct Stop {
    const char* after;
    bool new_pair;
  };
  // The index of a row is the step number handed to killed_at_step, so the rows must stay in the
  // order in which the save takes its steps. The change from false to true at row 1 is the commit
  // point.
  const Stop stops[] = {
      {"both temporary files written", false},
      {"the commit marker written", true},
      {"the first rename", true},
      {"the second rename", true},
      {"the marker removed", true},
  };
  // The pairs differ in tag and in length, 3 and 2 entries against 5 and 4, so one list from each
  // pair cannot pass for either.
  const Json old_pair = {{"liked", tagged_entries("old", 3)},
                         {"playlists", tagged_entries("old", 2)}};
  const Json new_pair = {{"liked", tagged_entries("new", 5)},
                         {"playlists", tagged_entries("new", 4)}};
  for (int step = 0; step < static_cast<int>(std::size(stops)); ++step) {
    SCOPED_TRACE(std::string("stopped after ") + stops[step].after);
    // Each step gets a home of its own, so nothing from the previous stop can influence the next.
    TempHome home;
    const Paths paths = home.paths(ServiceFixture::built_web_dir());
    ASSERT_TRUE(SettingsStore(paths.data_dir).save_library(old_pair));
    // The assertion ties the table to the save: if the save took fewer steps than there are rows,
    // the child would exit normally and this would fail.
    ASSERT_TRUE(killed_at_step(paths, step, [&](SettingsStore& store) {
      (void)store.save_library(new_pair);
    })) << "the save did not reach this step";
    Json shown = library_after_restart(paths);
    EXPECT_EQ(shown["ok"], true);
    // At step 2, for instance, one list has been renamed and the other is still a temporary file.
    // The new pair is expected all the same, so the restart has to finish the second rename from
    // the marker.
    const Json& expected = stops[step].new_pair ? new_pair : old_pair;
    EXPECT_EQ(shown["liked"], expected["liked"]);
    EXPECT_EQ(shown["playlists"], expected["playlists"]);
    EXPECT_EQ(leftovers(paths.data_dir), std::vector<std::string>());
  }
}

// A save of one list alone is one atomic rename: no marker, two steps.
TEST(LibraryCommit, OneListAloneNeedsNoMarker) {
  TempHome home;
  const Paths paths = home.paths(ServiceFixture::built_web_dir());
  std::vector<CommitStep> seen;
  // The hook only records here. The vector is declared before the store, so it outlives the hook
  // that refers to it.
  SettingsStore store(paths.data_dir,
                      [&](CommitStep step) { seen.push_back(step); });
  ASSERT_TRUE(store.save_library({{"liked", tagged_entries("one", 2)}}));
  // The whole sequence is compared, so a marker step added to a one-list save would fail here even
  // if the stored result were the same.
  EXPECT_EQ(seen, (std::vector<CommitStep>{CommitStep::kTwinsWritten,
                                           CommitStep::kFileRenamed}));
  EXPECT_EQ(store.read_list(ListName::kLiked), tagged_entries("one", 2));
  EXPECT_EQ(leftovers(paths.data_dir), std::vector<std::string>());
}

// A marker the service did not write (damaged, or naming other files)
// renames nothing; the twins beside it are removed as leftovers.
TEST(LibraryCommit, ADamagedOrForeignMarkerRenamesNothing) {
  // In order: JSON cut off in the middle, a target that is not one of the two lists, a source
  // outside the data folder, and valid JSON that is not an object.
  for (const char* marker :
       {R"({"renames":[["liked.tmp","liked.json"],["playl)",
        R"({"renames":[["liked.tmp","preferences.json"]]})",
        R"({"renames":[["../x.tmp","liked.json"]]})", "[]"}) {
    SCOPED_TRACE(marker);
    TempHome home;
    const Paths paths = home.paths(ServiceFixture::built_web_dir());
    SettingsStore store(paths.data_dir);
    ASSERT_TRUE(store.save_library({{"liked", tagged_entries("old", 1)},
                                    {"playlists", tagged_entries("old", 1)}}));
    // The twin holds a valid list with another tag, so obeying the marker would visibly change
    // "old" to "new". For the second marker it would create preferences.json, which is why that
    // file must still be absent below.
    std::ofstream(paths.data_dir / "liked.tmp") << tagged_entries("new", 1);
    std::ofstream(paths.data_dir / "library.commit") << marker;
    Json shown = library_after_restart(paths);
    EXPECT_EQ(shown["liked"], tagged_entries("old", 1));
    EXPECT_EQ(read_json_file(paths.data_dir / "preferences.json"),
              std::nullopt);
    EXPECT_EQ(leftovers(paths.data_dir), std::vector<std::string>());
  }
}

// Real kills at random moments of back-to-back two-list saves, each save
// tagging both lists alike: after every restart both lists carry one tag.
TEST(LibraryCommit, KilledAtRandomTheListsNeverMix) {
  TempHome home;
  const Paths paths = home.paths(ServiceFixture::built_web_dir());
  // A starting pair with one entry in each list lets the checks below read entry 0 even when the
  // child is killed before its first commit.
  ASSERT_TRUE(SettingsStore(paths.data_dir)
                  .save_library({{"liked", tagged_entries("start", 1)},
                                 {"playlists", tagged_entries("start", 1)}}));
  std::mt19937 random(7);
  int saved_rounds = 0;
  for (int round = 0; round < 40; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SettingsStore writer(paths.data_dir);
      for (int i = 0;; ++i) {
        // The tag names the round and the save, such as "3/17" for save 17 of round 3, and goes
        // into both lists. Two different tags after a restart would mean that halves of two saves
        // were mixed.
        const std::string tag = std::to_string(round) + "/" + std::to_string(i);
        (void)writer.save_library(
            {{"liked", tagged_entries(tag, 300 + (i % 5) * 100)},
             {"playlists", tagged_entries(tag, 100)}});
      }
    }
    // Between 5 and 154 ms, long enough in some rounds for several saves to go through before the
    // kill.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 150));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // This start also completes or discards whatever the killed save left, so the next round's
    // child begins from a settled folder.
    Json shown = library_after_restart(paths);
    ASSERT_EQ(shown["ok"], true) << "round " << round;
    const Json& liked = shown["liked"];
    const Json& playlists = shown["playlists"];
    ASSERT_FALSE(liked.empty()) << "round " << round;
    ASSERT_FALSE(playlists.empty()) << "round " << round;
    // tagged_entries gives every entry of a list the same tag, so the first entry speaks for the
    // whole list.
    EXPECT_EQ(liked[0]["tag"], playlists[0]["tag"]) << "round " << round;
    const std::string tag = liked[0]["tag"].get<std::string>();
    // The slash keeps rounds apart: "1/" does not match "11/4". A round counts only if its own
    // child committed a save; otherwise the tag is "start" or belongs to an earlier round.
    if (tag.starts_with(std::to_string(round) + "/")) ++saved_rounds;
  }
  // Otherwise every kill came before the first commit and proved nothing.
  EXPECT_GT(saved_rounds, 0);
}

// The data folder on a small tmpfs of its own, so a save can run out of
// space for real.
class SmallDisk : public ServiceFixture {
 protected:
  // A skip here keeps the test body from running, but TearDown still runs, which is why a
  // successful mount is recorded in mounted_.
  void SetUp() override {
    ServiceFixture::SetUp();
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root to mount a small tmpfs (run as root, as CI "
                      "does)";
    }
    std::filesystem::create_directories(paths().data_dir);
    // The size limit of 256 KiB is what the tests' list sizes are chosen against. The mount hides
    // anything already in the folder, so it has to be in place before a test saves.
    if (::mount("tmpfs", paths().data_dir.c_str(), "tmpfs", 0,
                "size=256k,mode=0700") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    // MNT_DETACH takes the mount out of the tree at once, even if a file on it is still open. It
    // comes before the base fixture's own teardown.
    if (mounted_) ::umount2(paths().data_dir.c_str(), MNT_DETACH);
    ServiceFixture::TearDown();
  }

  // About `kib` KiB of stored JSON in `count` entries.
  static Json entries(int count, int kib, const std::string& tag) {
    Json list = Json::array();
    // The padding is shared out evenly: 150 KiB over 400 entries is 153600 / 400 = 384 bytes each.
    // Titles, keys and punctuation come on top, so the stored size is somewhat larger than kib.
    // The count must not be 0.
    std::string padding(static_cast<size_t>(kib) * 1024 / count, 'x');
    for (int i = 0; i < count; ++i) {
      list.push_back({{"title", tag + std::to_string(i)}, {"pad", padding}});
    }
    return list;
  }

  std::vector<std::string> twins() const {
    std::vector<std::string> found;
    for (const auto& entry :
         std::filesystem::directory_iterator(paths().data_dir)) {
      if (entry.path().extension() == ".tmp") {
        found.push_back(entry.path().filename());
      }
    }
    return found;
  }

 private:
  // True only after mount succeeded, so TearDown does not unmount anything when the test was
  // skipped.
  bool mounted_ = false;
};

TEST_F(SmallDisk, ALibrarySaveThatDoesNotFitChangesNeitherFile) {
  Json small_liked = entries(3, 1, "old liked ");
  Json small_playlists = entries(3, 1, "old playlist ");
  ASSERT_EQ(json_of(post("/api/library", Json{{"liked", small_liked},
                                              {"playlists", small_playlists}}
                                             .dump()))["ok"],
            true);
  // The raw bytes are kept, so the later comparison would also notice a file rewritten with equal
  // content in another form.
  std::string liked_before = read_data_file("liked.json");
  std::string playlists_before = read_data_file("playlists.json");

  // Each list fits on its own; both together do not.
  Json big_liked = entries(400, 150, "new liked ");
  // The padding alone comes to 300 KiB for the two lists, over the 256 KiB of the disk, while one
  // list with its 150 KiB leaves room for the small files.
  Json big_playlists = entries(400, 150, "new playlist ");
  auto both = json_of(
      post("/api/library",
           Json{{"liked", big_liked}, {"playlists", big_playlists}}.dump()));
  // The dump is cut to 300 characters because a reply carrying these lists would flood the test
  // output.
  EXPECT_EQ(both["ok"], false) << both.dump().substr(0, 300);
  EXPECT_NE(both["message"].get<std::string>().find("No space"),
            std::string::npos)
      << both["message"];
  EXPECT_EQ(read_data_file("liked.json"), liked_before);
  EXPECT_EQ(read_data_file("playlists.json"), playlists_before);
  // A twin left behind would keep its space occupied, and the single-list save below could then
  // fail for lack of room.
  EXPECT_EQ(twins(), std::vector<std::string>{});

  // The space is still there for one list at a time.
  auto one = json_of(post("/api/library", Json{{"liked", big_liked}}.dump()));
  EXPECT_EQ(one["ok"], true) << one.dump().substr(0, 300);
  EXPECT_EQ(one["liked"], big_liked);
  // Only the liked list was sent, yet the reply carries both, so the playlists must still be the
  // small ones from the first save.
  EXPECT_EQ(one["playlists"], small_playlists);
  EXPECT_EQ(twins(), std::vector<std::string>{});
}

TEST_F(Faults, ConcurrentLibrarySavesLeaveOneWholeFile) {
  std::vector<std::thread> threads;
  // The vector has its full size before any thread starts and each thread writes only its own
  // slot, so no lock is needed. The replies are read after all threads have been joined.
  std::vector<RawReply> replies(20);
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([this, i, &replies] {
      Json liked = Json::array();
      for (int k = 0; k < 200; ++k) liked.push_back({{"writer", i}, {"k", k}});
      replies[i] = post("/api/library", Json{{"liked", liked}}.dump());
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : replies) EXPECT_EQ(json_of(r)["ok"], true);
  auto stored = read_json_file(file("liked.json"));
  ASSERT_TRUE(stored.has_value());
  // Which writer comes last is left open. Exactly 200 entries, all with the writer number of the
  // first, show that the file is one request's list and not a blend of several.
  ASSERT_EQ(stored->size(), 200u);
  int writer = (*stored)[0]["writer"];
  for (const auto& entry : *stored) EXPECT_EQ(entry["writer"], writer);
  EXPECT_FALSE(std::filesystem::exists(file("liked.tmp")));
}

TEST_F(Faults, HostileRequestsGetARefusalOrA4xxAndServingGoesOn) {
  std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  std::string deep(1000000, '[');
  std::string deep_object;
  // Each repetition adds 5 bytes, so this is 1000000 bytes like the array above. Both stay below
  // the 3999999 bytes the library route accepts, so it is the nesting that gets them refused and
  // not their size.
  for (int i = 0; i < 200000; ++i) deep_object += "{\"a\":";
  struct Case {
    std::string name;
    std::string bytes;
  };
  // The length is passed as text apart from the body, so a case can send a Content-Length that is
  // no number, is negative or does not match.
  auto post_with = [&](const std::string& target, const std::string& length,
                       const std::string& body) {
    return "POST " + target + " HTTP/1.0\r\n" + host +
           "Content-Length: " + length + "\r\n\r\n" + body;
  };
  // In the invalid UTF-8 case \xc3 announces a second byte that \x28 cannot be, and the 20 bytes
  // include the trailing "xxx". The binary case gives its length of 8 explicitly, because a string
  // built from the bare literal would end at the first NUL.
  std::vector<Case> cases = {
      {"nested arrays",
       post_with("/api/library", std::to_string(deep.size()), deep)},
      {"nested objects",
       post_with("/api/library", std::to_string(deep_object.size()),
                 deep_object)},
      {"invalid UTF-8",
       post_with("/api/preferences", "20", "{\"settings\":\"\xc3\x28\"}xxx")},
      {"length not a number", post_with("/api/preferences", "ten", "{}")},
      {"negative length", post_with("/api/preferences", "-5", "{}")},
      {"huge length", post_with("/api/library", "99999999999", "{}")},
      {"64 KiB header line", "GET / HTTP/1.0\r\n" + host + "X-Long: " +
                                 std::string(65536, 'a') + "\r\n\r\n"},
      {"10000 headers",
       [&] {
         std::string r = "GET / HTTP/1.0\r\n" + host;
         for (int i = 0; i < 10000; ++i)
           r += "X-" + std::to_string(i) + ": v\r\n";
         return r + "\r\n";
       }()},
      {"garbage request line", "\x01\x02 garbage\r\n\r\n"},
      {"no version", "GET /\r\n\r\n"},
      {"bad version", "GET / HTTP/9\r\n\r\n"},
      {"space in target", "GET /a b HTTP/1.0\r\n\r\n"},
      {"binary", std::string("\0\0\0\0\r\n\r\n", 8)},
  };
  for (const auto& c : cases) {
    auto reply = send_raw(port(), c.bytes);
    ASSERT_TRUE(reply.error.empty()) << c.name << ": " << reply.error;
    // Two outcomes are fine: a 200 whose JSON says ok is false, or a status from 400 to 499. A 5xx
    // or a 200 without that refusal fails the case.
    bool refusal = reply.status == 200 &&
                   reply.body.find("\"ok\":false") != std::string::npos;
    bool client_error = reply.status >= 400 && reply.status < 500;
    EXPECT_TRUE(refusal || client_error) << c.name << "\n" << reply.describe();
    // Asked after every case, so a service brought down by one input is noticed before the next is
    // sent.
    expect_still_serving();
  }
  EXPECT_FALSE(std::filesystem::exists(paths().data_dir / "liked.json"));
}

TEST_F(Faults, OnlyContentLengthBytesOfTheBodyCount) {
  std::string host = "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n";
  // The declared 2 bytes cover just "{}"; the object after it asks for the theme "oled". Reading
  // on would either save that theme or make the body invalid, so ok together with "midnight" shows
  // that the rest was ignored.
  auto reply = send_raw(
      port(),
      "POST /api/preferences HTTP/1.0\r\n" + host +
          "Content-Length: 2\r\n\r\n{}{\"settings\":{\"theme\":\"oled\"}}");
  auto saved = json_of(reply);
  EXPECT_EQ(saved["ok"], true);
  EXPECT_EQ(saved["settings"]["theme"], "midnight");
}

TEST_F(Faults, BytesAfterTheJsonValueMakeTheBodyInvalid) {
  // The NUL is appended as a char, because inside a plain literal it would end the string when
  // converted. The three tails are a NUL with text, a NUL alone, and ordinary text after a space.
  const std::string bodies[] = {
      std::string("{\"settings\":{\"theme\":\"oled\"}}") + '\0' + "garbage",
      std::string("{\"settings\":{\"theme\":\"oled\"}}") + '\0',
      "{\"settings\":{\"theme\":\"oled\"}} trailing",
  };
  for (const auto& body : bodies) {
    auto reply = json_of(post("/api/preferences", body));
    EXPECT_EQ(reply["ok"], false) << reply.dump();
    EXPECT_EQ(reply["message"], "Invalid body") << reply.dump();
  }
  // A refused body must not be stored even in part, although the JSON value at its start is valid
  // by itself.
  EXPECT_FALSE(std::filesystem::exists(file("preferences.json")));
  auto library = json_of(post(
      "/api/library", std::string("{\"liked\":[1]}") + '\0' + "{\"x\":2}"));
  EXPECT_EQ(library["message"], "Invalid body") << library.dump();
  EXPECT_FALSE(std::filesystem::exists(file("liked.json")));
}

TEST_F(Faults, RepeatedSignInFailuresCannotFillTheLog) {
  auto log_size = [&] {
    // The error_code overload does not throw, so a log that does not exist yet counts as 0 bytes.
    std::error_code ec;
    auto size = std::filesystem::file_size(paths().log_file, ec);
    return ec ? 0 : size;
  };
  // Written out in full, 2000 of these would come to about 29 MiB, far beyond the 100 KiB allowed
  // below. The loop appends its counter, so no two messages are equal and suppressing exact
  // repeats would not be enough.
  std::string error(15 * 1024, 'E');
  auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 2000; ++i) {
    auto reply = get("/callback?error=" + error + std::to_string(i));
    ASSERT_EQ(reply.status, 200) << reply.describe();
    ASSERT_NE(reply.body.find("Sign-in did not finish"), std::string::npos);
  }
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
          .count();
  EXPECT_LT(log_size(), 100u * 1024) << "2000 requests in " << seconds << " s";
  // The first failure is still there to read, cut short.
  std::string log = read_text(paths().log_file);
  EXPECT_NE(log.find("Spotify did not allow the sign-in (EEEE"),
            std::string::npos);
  EXPECT_NE(log.find("E..."), std::string::npos);
}

// Every outgoing request fails, as with a catalogue that is down.
class NoNetwork final : public HttpClient {
 public:
  // Status 0 with an empty body and an error text stands for a request that got no HTTP answer at
  // all.
  HttpResponse send(const HttpRequest&) override {
    return {0, "", "Could not resolve host"};
  }
};

class Offline : public ServiceFixture {
 protected:
  void SetUp() override {
    // The client is replaced before the base SetUp runs, the same order in which BodyBounds
    // replaces its command runner.
    use_http(&no_network_);
    ServiceFixture::SetUp();
  }

 private:
  NoNetwork no_network_;
};

// A foreign page can send GET /api/playlist (it acts on nothing) as often as
// it likes; its failures reach the log at most once a second.
TEST_F(Offline, CrossSitePlaylistFailuresCannotFillTheLog) {
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 400; ++i) {
    // The parameter decodes to a playlist address on open.spotify.com with a different id each
    // time, so remembering one failed address would not keep the log small.
    auto reply = json_of(
        get("/api/playlist?url=https%3A%2F%2Fopen.spotify.com%2Fplaylist%2F" +
                std::to_string(i),
            {{"Origin", "https://pages.example"}}));
    ASSERT_EQ(reply["message"], "Could not read playlist.") << reply.dump();
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started)
          .count();
  std::string log = read_text(paths().log_file);
  size_t entries = 0;
  for (size_t at = log.find("playlist: "); at != std::string::npos;
       at = log.find("playlist: ", at + 1)) {
    ++entries;
  }
  EXPECT_GE(entries, 1u) << "the first failure is logged";
  // One entry at the start plus one for each full second: a run of 2.4 s may log at most 2 + 1 = 3
  // failures.
  EXPECT_LE(entries, static_cast<size_t>(seconds) + 1)
      << "400 requests in " << seconds << " s\n"
      << log;
}

TEST_F(Faults, LengthLargerThanTheBodyEndsWhenTheClientStopsSending) {
  // The request promises 100 bytes and sends 2. Shutting down only the sending side tells the
  // service that no more will come, while the socket can still receive the answer.
  int fd = connect_loopback(port());
  ASSERT_GE(fd, 0);
  std::string req =
      "POST /api/preferences HTTP/1.0\r\nContent-Length: 100\r\n\r\n{}";
  ASSERT_EQ(::send(fd, req.data(), req.size(), 0),
            static_cast<ssize_t>(req.size()));
  ::shutdown(fd, SHUT_WR);
  std::string raw;
  char buf[4096];
  ssize_t n;
  // recv gives 0 once the service closes the connection, so the loop gathers the whole reply
  // however it is split up.
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
    raw.append(buf, static_cast<size_t>(n));
  ::close(fd);
  EXPECT_NE(raw.find("\"ok\":false"), std::string::npos) << raw;
  EXPECT_NE(raw.find("ended early"), std::string::npos) << raw;
  expect_still_serving();
}

TEST(ServerStart, FallsBackToAnotherPortWhenThePreferredOneIsTaken) {
  // Hold some port the way a second copy of the application would.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPreferredPort);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // If the preferred port is already in use, port 0 asks the system for any free one. The test
  // needs just some occupied port, not that particular one.
  if (::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    addr.sin_port = 0;  // someone else holds 38471: hold another one
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
              0);
  }
  ASSERT_EQ(::listen(holder, 1), 0);
  // getsockname reports the port actually bound, which is the only way to learn it when 0 was
  // asked for.
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  uint16_t taken = ntohs(addr.sin_port);

  TempHome home;
  PosixCommandRunner runner;
  CurlHttpClient http_client;
  SteadyClock clock;
  auto running = start_server(
      {runner, http_client, clock, home.paths(ServiceFixture::built_web_dir())},
      taken);
  ASSERT_TRUE(running) << running.error();
  uint16_t bound = running->server->port();
  EXPECT_NE(bound, taken);
  // The address has to carry the port the service ended up on, not the one it was asked to use.
  EXPECT_EQ(running->address,
            "http://127.0.0.1:" + std::to_string(bound) + "/");
  EXPECT_EQ(http(bound, "GET", "/").status, 200);
  running->server_close();
  ::close(holder);
}

// A port nobody listens on right now.
uint16_t free_port() {
  // sin_port stays 0, so the system chooses the port, and it is read back while the socket is
  // still open. The socket does not listen or connect, so closing it leaves no connection behind.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

Result<RunningService> start_on(const TempHome& home, uint16_t port,
                                CommandRunner& runner, HttpClient& web,
                                const Clock& clock) {
  // The callers declare the runner, client and clock before the service they get back, so these
  // are destroyed after it.
  return start_server(
      {runner, web, clock, home.paths(ServiceFixture::built_web_dir())}, port);
}

TEST(ServerStart, TemporaryTwinsOfAKilledWriterAreRemoved) {
  TempHome home;
  Paths paths = home.paths(ServiceFixture::built_web_dir());
  std::filesystem::create_directories(paths.data_dir);
  auto put = [&](const char* name, const char* text) {
    std::ofstream(paths.data_dir / name) << text;
  };
  put("liked.json", "[1]");
  put("spotify.json", R"({"client_id":"c","refresh_token":"kept"})");
  put("lyrics-fixes.json", R"({"songs":[]})");
  // One twin for each file the service stores in this folder according to these tests. All hold a
  // stale token, while the real spotify.json holds the one to keep.
  const char* twins[] = {"preferences.tmp", "liked.tmp", "playlists.tmp",
                         "spotify.tmp", "lyrics-fixes.tmp"};
  for (const char* twin : twins) put(twin, R"({"refresh_token":"stale"})");
  put("notes.txt", "not ours to remove");

  PosixCommandRunner runner;
  CurlHttpClient web;
  SteadyClock clock;
  auto running = start_server({runner, web, clock, paths}, 0);
  ASSERT_TRUE(running) << running.error();
  for (const char* twin : twins) {
    EXPECT_FALSE(std::filesystem::exists(paths.data_dir / twin)) << twin;
  }
  // The cleanup must go by name: the finished files and a foreign notes.txt stay.
  for (const char* kept :
       {"liked.json", "spotify.json", "lyrics-fixes.json", "notes.txt"}) {
    EXPECT_TRUE(std::filesystem::exists(paths.data_dir / kept)) << kept;
  }
  auto library = http(running->server->port(), "GET", "/api/library");
  EXPECT_NE(library.body.find("\"liked\":[1]"), std::string::npos)
      << library.describe();
  running->server_close();
}

TEST(ServerStart, ARestartRightAfterServingGetsTheSamePort) {
  TempHome home;
  PosixCommandRunner runner;
  CurlHttpClient web;
  SteadyClock clock;
  uint16_t wanted = free_port();
  // The first run takes a fresh port; the second and third are the ones that have to bind a port
  // with recent connections on it.
  for (int run = 0; run < 3; ++run) {
    auto running = start_on(home, wanted, runner, web, clock);
    ASSERT_TRUE(running) << running.error();
    // The earlier run's connections are in TIME-WAIT now.
    EXPECT_EQ(running->server->port(), wanted) << "run " << run;
    for (int i = 0; i < 5; ++i) {
      auto reply = http(running->server->port(), "GET", "/api/preferences");
      ASSERT_EQ(reply.status, 200) << reply.describe();
    }
    running->server_close();
  }
}

TEST(ServerStart, ASecondCopyOnTheSamePortStillFallsBack) {
  TempHome home;
  PosixCommandRunner runner;
  CurlHttpClient web;
  SteadyClock clock;
  uint16_t wanted = free_port();
  auto first = start_on(home, wanted, runner, web, clock);
  ASSERT_TRUE(first) << first.error();
  // Without this the check on the second copy would prove nothing, since the wanted port might not
  // be occupied at all.
  ASSERT_EQ(first->server->port(), wanted);
  auto second = start_on(home, wanted, runner, web, clock);
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(second->server->port(), wanted);
  // Each copy answers on its own port.
  EXPECT_EQ(http(first->server->port(), "GET", "/").status, 200);
  EXPECT_EQ(http(second->server->port(), "GET", "/").status, 200);
  second->server_close();
  first->server_close();
}

TEST(ServerStart, ARestartGetsThePortBackWhileOldConnectionsLinger) {
  TempHome home;
  PosixCommandRunner runner;
  CurlHttpClient http_client;
  SteadyClock clock;
  // Builds the dependencies anew for each start, over the same runner, client, clock and home, so
  // the three services differ only in port and port choice.
  auto deps = [&] {
    return ServiceDeps{runner, http_client, clock,
                       home.paths(ServiceFixture::built_web_dir())};
  };
  auto first = start_server(deps(), 0, PortChoice::kExactly);
  ASSERT_TRUE(first) << first.error();
  const uint16_t port = first->server->port();
  // Served connections leave the port in TIME_WAIT for a minute.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(http(port, "GET", "/").status, 200);
  first->server_close();

  // The start must succeed on the very port the first service used, while that service's closed
  // connections are still waiting.
  auto second = start_server(deps(), port, PortChoice::kExactly);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->server->port(), port);
  // Still one listener per port: a copy started beside it falls back.
  auto third = start_server(deps(), port, PortChoice::kPreferredOrAny);
  ASSERT_TRUE(third) << third.error();
  EXPECT_NE(third->server->port(), port);
  third->server_close();
  second->server_close();
}

TEST_F(Faults, ChildrenInheritNoDescriptorAboveStandardError) {
  // Keep a connection open so the service holds more than its listener.
  int idle = connect_loopback(port());
  ASSERT_GE(idle, 0);
  // Gives the service time to accept the connection, so that its descriptor exists when the
  // children start.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  PosixCommandRunner runner;
  // "; true" keeps bash from replacing itself with ls, whose own directory
  // handle would show up in the list.
  auto listed = runner.run({"bash", "-c", "ls /proc/$$/fd; true"});
  ASSERT_TRUE(listed.ok);
  EXPECT_EQ(listed.output, "0\n1\n2");

  // A detached start outlives the call; look at its descriptors from outside.
  // It is nobody's child, so it is found by a duration that holds this
  // process's id: another run on the machine may be at this very test.
  const std::string duration = "7." + std::to_string(::getpid());
  // For process id 4321 the command is "sleep 7.4321". It lasts a little over 7 seconds, long
  // enough to be found and inspected.
  ASSERT_TRUE(runner.start_detached({"sleep", duration}));
  std::string pid;
  // The detached process may not be visible yet, so the search is repeated up to 200 times with
  // pauses of 10 ms. pgrep matches the full command line exactly and takes the newest.
  for (int i = 0; i < 200 && pid.empty(); ++i) {
    pid = runner.run({"pgrep", "-n", "-x", "-f", "sleep " + duration}).output;
    if (pid.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(pid.empty());
  auto fds = runner.run({"ls", "/proc/" + pid + "/fd"});
  EXPECT_EQ(fds.output, "0\n1\n2");
  // It runs in a session of its own.
  auto session = runner.run({"ps", "-o", "sid=", "-p", pid});
  // A session's id is the process id of its leader, so equal numbers mean that sleep leads its
  // own. ps pads the column with spaces, hence the trim.
  EXPECT_EQ(trim(session.output), pid);
  (void)runner.run({"kill", pid});
  ::close(idle);
}

}  // namespace
}  // namespace quillmere::testing
