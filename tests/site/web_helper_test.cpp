// The web helper: greeting texts and the message table, the chat cookies,
// the companion pipe (message size, foreign peers), and real companion
// processes started, served and ended, offscreen.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/local_pipe.h"
#include "platform/process_start.h"
#include "site/web/form_web_view.h"
#include "site/web/web_helper.h"
#include "site/web/web_helper_protocol.h"
#include "tests/support/qt/wait.h"
#include "tests/support/temp_dir.h"

namespace kx::web {
namespace {

namespace fs = std::filesystem;

// The fields are joined as name(id)-user|cookieB|cookieA, with B before A. With every field empty,
// only the separators remain: "()-||".
TEST(WebHelperProtocol, GreetingsFieldByField) {
  EXPECT_EQ(ChatGreeting("青禾考场", "1001", "张三", "cookieB", "cookieA"),
            "青禾考场(1001)-张三|cookieB|cookieA");
  EXPECT_EQ(ChatGreeting("", "", "", "", ""), "()-||");

  // The fields are joined as they are, so "p|w" goes in unchanged. Each command is appended with
  // its own '|'; an empty list adds nothing after the number.
  PageGreetingFields page{"1001", "张三", "p|w", "http://127.0.0.1:8080",
                          "http://127.0.0.1:8080/static/contact_us.html", "联系我们", 1000, 650,
                          123456789012ULL, {}};
  EXPECT_EQ(PageGreeting(page),
            "1001|张三|p|w|http://127.0.0.1:8080|http://127.0.0.1:8080/static/contact_us.html|"
            "联系我们|1000|650|123456789012");
  page.commands = {"pay", "close"};
  EXPECT_TRUE(PageGreeting(page).ends_with("联系我们|1000|650|123456789012|pay|close"))
      << PageGreeting(page);
}

// Per the table: only an exact "CallChat" is a chat request, and a trailing space or suffix makes
// it a Command. setCookie keeps the text up to the next '|'. A handle takes plain digits only; a
// space, a suffix or an overflow still gives kind Handle, with 0. Unknown text is a Command.
TEST(WebHelperProtocol, MessageTable) {
  struct Case {
    const char* text;
    CompanionMessage::Kind kind;
    const char* cookie;
    uint64_t handle;
  };
  const Case cases[] = {
      {"CallChat", CompanionMessage::CallChat, "", 0},
      {"CallChat ", CompanionMessage::Command, "", 0},
      {"CallChat|x", CompanionMessage::Command, "", 0},
      {"calldistory", CompanionMessage::CallDistory, "", 0},
      {"setCookie|abc=1; d=2", CompanionMessage::SetCookie, "abc=1; d=2", 0},
      {"setCookie|a|b", CompanionMessage::SetCookie, "a", 0},
      {"setCookie|", CompanionMessage::SetCookie, "", 0},
      {"setCookie", CompanionMessage::Command, "", 0},
      {"handle|4194311", CompanionMessage::Handle, "", 4194311},
      {"handle|0", CompanionMessage::Handle, "", 0},
      {"handle| 5", CompanionMessage::Handle, "", 0},
      {"handle|5x", CompanionMessage::Handle, "", 0},
      {"handle|99999999999999999999999", CompanionMessage::Handle, "", 0},
      {"", CompanionMessage::Command, "", 0},
      {"pay|1|2", CompanionMessage::Command, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CompanionMessage m = ParseCompanionMessage(c.text);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.cookie, c.cookie);
    EXPECT_EQ(m.handle, c.handle);
  }
}

// The fetcher returns {ok, first, second}. On failure the first field is the error text; on
// success the two fields are cookie A and cookie B.
TEST(WebHelperProtocol, CookiesAreFetchedOnceAndSavedOnlyWhenChanged) {
  int fetches = 0;
  std::vector<std::string> saved;
  bool fail = true;
  TChatCookies cookies(
      [&] {
        ++fetches;
        if (fail) return TChatCookies::Fetched{false, "没有开通客服", ""};
        return TChatCookies::Fetched{true, "A1", "B1"};
      },
      [&](const std::string& c) { saved.push_back(c); });
  std::string error;
  EXPECT_FALSE(cookies.Ensure(&error));
  EXPECT_EQ(error, "没有开通客服");
  EXPECT_EQ(cookies.CookieB(), "");
  fail = false;
  EXPECT_TRUE(cookies.Ensure(&error));
  EXPECT_TRUE(cookies.Ensure(&error));
  // One fetch failed and one succeeded; the third Ensure used the cached result, so the count is
  // 2.
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(cookies.CookieA(), "A1");
  EXPECT_EQ(cookies.CookieB(), "B1");

  // Report saves, and returns true, only when the value differs from the current cookie A.
  EXPECT_FALSE(cookies.Report("A1"));
  EXPECT_TRUE(saved.empty());
  EXPECT_TRUE(cookies.Report("A2"));
  EXPECT_FALSE(cookies.Report("A2"));
  EXPECT_EQ(saved, std::vector<std::string>{"A2"});
  EXPECT_EQ(cookies.CookieA(), "A2");
}

// A private runtime folder per test, so socket paths never collide.
class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "run");
    // owner_all leaves the folder at 0700, as a runtime folder is expected to be.
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    old_runtime_ = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
  }
  void TearDown() override {
    // An empty saved value cannot be told apart from an unset one, so both end with the variable
    // unset.
    if (old_runtime_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", old_runtime_.c_str(), 1);
    }
  }
  test::TempDir dir_;
  std::string old_runtime_;
};

TEST_F(PipeTest, SocketLivesInAPrivateFolder) {
  const std::string path = platform::LocalPipePath(kCompanionPipeName);
  // The socket path is <XDG_RUNTIME_DIR>/kestrix/<name>, and its folder is created with mode 0700.
  EXPECT_EQ(path, (dir_ / "run" / "kestrix" / "chat").string());
  struct stat st{};
  ASSERT_EQ(stat((dir_ / "run" / "kestrix").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder others may enter is made private before use.
  chmod((dir_ / "run" / "kestrix").c_str(), 0755);
  EXPECT_EQ(platform::LocalPipePath(kCompanionPipeName), path);
  ASSERT_EQ(stat((dir_ / "run" / "kestrix").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A file in the folder's place is refused.
  fs::remove_all(dir_ / "run" / "kestrix");
  test::WriteFile(dir_ / "run" / "kestrix", "x");
  std::string error;
  EXPECT_EQ(platform::LocalPipePath(kCompanionPipeName, &error), "");
  EXPECT_FALSE(error.empty());
}

// 1500 bytes arrive as 1001 plus 499. The 'y' at index 1000 is the last byte of the first read,
// which shows the read limit is 1001.
TEST_F(PipeTest, LongMessageArrivesInReadsOfAtMost1001Bytes) {
  const std::string path = platform::LocalPipePath(kCompanionPipeName);
  platform::LocalPipeServer server;
  ASSERT_TRUE(server.Listen(path));
  std::string long_text(1500, 'x');
  long_text[1000] = 'y';
  std::thread companion([&] {
    platform::LocalPipeClient client;
    ASSERT_TRUE(client.Connect(path));
    EXPECT_EQ(client.Read(4096).value_or(""), "hello");
    client.Write(long_text);
  });
  // The accept predicate lets in only peers that run under this process's uid.
  ASSERT_TRUE(server.Accept([](const platform::PeerCredentials& p) { return p.uid == getuid(); }));
  ASSERT_TRUE(server.Write("hello"));
  // The join comes before the reads, so the whole message, and then the close, are already in the
  // socket.
  companion.join();
  const auto first = server.Read(kCompanionMessageMax);
  const auto second = server.Read(kCompanionMessageMax);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 1001u);
  EXPECT_EQ(first->back(), 'y');
  EXPECT_EQ(*second, std::string(499, 'x'));
  EXPECT_FALSE(server.Read(kCompanionMessageMax));  // the companion closed
  server.Close();
  // Close removes the socket file.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(PipeTest, NewerInstanceTakesTheNameAndKeepsItWhenTheOlderGoes) {
  const std::string path = platform::LocalPipePath(kCompanionPipeName);
  auto older = std::make_unique<platform::LocalPipeServer>();
  ASSERT_TRUE(older->Listen(path));
  platform::LocalPipeServer newer;
  // The newer server takes the path over, so destroying the older one leaves the file in place and
  // still reachable.
  ASSERT_TRUE(newer.Listen(path));
  older.reset();
  EXPECT_TRUE(fs::exists(path));
  platform::LocalPipeClient client;
  EXPECT_TRUE(client.Connect(path));
}

bool LogHas(const std::string& text) {
  // Returns false when the log folder is unset or missing; otherwise it searches every file under
  // it.
  const char* dir = std::getenv("KXDEBUGLOG_DIR");
  if (!dir || !fs::exists(dir)) return false;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file() && test::ReadFile(entry.path()).find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Web helpers with the stand-in companion installed under both names.
class WebHelperTest : public PipeTest {
 protected:
  void SetUp() override {
    PipeTest::SetUp();
    fs::create_directories(dir_ / "bin");
    // The companion program is linked under both names: Launch(1) needs KestrixBill, as the test
    // where it is removed shows.
    fs::create_symlink(KX_PIPE_COMPANION, dir_ / "bin" / "KestrixChat");
    fs::create_symlink(KX_PIPE_COMPANION, dir_ / "bin" / "KestrixBill");
    TWebHelper::SetCompanionFolder((dir_ / "bin").string());
    // The companion started in each test reads these variables; SEND and EXIT are cleared so that
    // each test sets its own.
    setenv("KX_COMPANION_OUT", (dir_ / "greeting.txt").c_str(), 1);
    unsetenv("KX_COMPANION_SEND");
    unsetenv("KX_COMPANION_EXIT");
  }
  void TearDown() override {
    unsetenv("KX_COMPANION_OUT");
    unsetenv("KX_COMPANION_SEND");
    unsetenv("KX_COMPANION_EXIT");
    unsetenv("KX_COMPANION_DELAY_MS");
    PipeTest::TearDown();
  }
  std::string Greeting() const {
    const fs::path p = dir_ / "greeting.txt";
    // The result is empty until the companion has written its greeting.
    return fs::exists(p) ? test::ReadFile(p) : std::string();
  }

  int chats_ = 0;
  std::vector<std::string> cookies_;
  std::vector<TWebHelper*> released_;
  TWebHelper::Owner Owner() {
    // The chat callback counts its calls and always answers true, since the count is positive
    // after the increment.
    return {[this] { return ++chats_ > 0; },
            [this](const std::string& c) { cookies_.push_back(c); },
            [this](TWebHelper* h) { released_.push_back(h); }};
  }
};

TEST_F(WebHelperTest, PageCompanionGetsTheGreetingAndItsMessagesAreHandled) {
  // CallChat and setCookie go to the owner's callbacks. The handle and pay lines reach the command
  // callback, and EXIT makes the companion close after sending.
  setenv("KX_COMPANION_SEND", "handle|0\nCallChat\nsetCookie|c1\npay|7\nhandle|77\n", 1);
  setenv("KX_COMPANION_EXIT", "1", 1);
  QWidget owner;
  TFormWebView frame(&owner, 400, 300, QStringLiteral("联系我们"));
  frame.show();
  QObject callback_owner;
  std::vector<QString> commands;
  std::vector<uint64_t> handles_at_command;
  TWebHelper helper(Owner());
  helper.SetFrame(&frame);
  helper.SetCommandCallback(&callback_owner, [&](const QString& text) {
    commands.push_back(text);
    handles_at_command.push_back(frame.CompanionWindow);
    // While the companion reports window 0, moves go nowhere.
    frame.move(frame.pos() + QPoint(5, 5));
  });
  ASSERT_TRUE(helper.Launch(1, "1001|张三|pw|b|p|t|400|300|42|pay"));
  ASSERT_TRUE(test::WaitFor([&] { return !released_.empty(); }));
  EXPECT_EQ(Greeting(), "1001|张三|pw|b|p|t|400|300|42|pay\n");
  EXPECT_EQ(chats_, 1);
  EXPECT_EQ(cookies_, std::vector<std::string>{"c1"});
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0], "handle|0");
  EXPECT_EQ(commands[1], "pay|7");
  EXPECT_EQ(commands[2], "handle|77");
  // At "handle|77" the frame already holds 77, so the handle is stored before the callback runs.
  // Only that move is forwarded.
  EXPECT_EQ(handles_at_command, (std::vector<uint64_t>{0, 0, 77}));
  EXPECT_EQ(helper.CompanionWindow(), 77u);
  EXPECT_EQ(frame.ForwardedMoves, 1);  // only the move after "handle|77"
  EXPECT_EQ(released_, std::vector<TWebHelper*>{&helper});
  EXPECT_EQ(helper.Thread()->LastText(), "handle|77");
}

// A foreign peer connects first. It is closed without a reply and logged with its pid, while the
// companion is still accepted and served.
TEST_F(WebHelperTest, ForeignPeerIsRefusedAndTheCompanionStillServed) {
  // The companion waits a little so that the foreign peer comes first.
  setenv("KX_COMPANION_SEND", "hello\n", 1);
  setenv("KX_COMPANION_DELAY_MS", "300", 1);
  std::vector<QString> commands;
  QObject callback_owner;
  TWebHelper helper(Owner());
  helper.SetCommandCallback(&callback_owner, [&](const QString& t) { commands.push_back(t); });
  const std::string path = platform::LocalPipePath(kCompanionPipeName);
  ASSERT_TRUE(helper.Launch(0, "chat-greeting"));
  // This process is of the same user but is not the companion.
  platform::LocalPipeClient foreign;
  ASSERT_TRUE(foreign.Connect(path));
  ASSERT_TRUE(test::WaitFor([&] { return !commands.empty(); }));
  EXPECT_EQ(commands, std::vector<QString>{"hello"});
  EXPECT_EQ(Greeting(), "chat-greeting\n");
  // The foreign connection was closed without a word.
  EXPECT_FALSE(foreign.Read(64));
  const pid_t companion = helper.CompanionPid();
  ASSERT_GT(companion, 0);
  // Signal 0 only checks that the process exists, so 0 means the companion is still running.
  EXPECT_EQ(kill(companion, 0), 0);
  EXPECT_TRUE(LogHas("refused a peer that is not the companion: pid " + std::to_string(getpid())));
}

TEST_F(WebHelperTest, ChatReleasedWhenItsCompanionCloses) {
  // When the companion exits on its own, the helper is handed to the owner's release callback.
  setenv("KX_COMPANION_EXIT", "1", 1);
  TWebHelper helper(Owner());
  ASSERT_TRUE(helper.Launch(0, "g"));
  ASSERT_TRUE(test::WaitFor([&] { return !released_.empty(); }));
  EXPECT_EQ(released_, std::vector<TWebHelper*>{&helper});
}

TEST_F(WebHelperTest, CompanionThatCannotStartLeavesTheFrameEmpty) {
  fs::remove(dir_ / "bin" / "KestrixBill");
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // PATH points at a missing folder so that no other KestrixBill can be found. It is restored
  // right after Launch.
  setenv("PATH", (dir_ / "nowhere").c_str(), 1);
  QWidget owner;
  auto frame = std::make_unique<TFormWebView>(&owner, 300, 200, QStringLiteral("意见反馈"));
  auto helper = std::make_unique<TWebHelper>(Owner());
  helper->SetFrame(frame.get());
  EXPECT_FALSE(helper->Launch(1, "g"));
  setenv("PATH", old_path.c_str(), 1);
  // A failed launch leaves no pid and no window, and the frame forwards no moves.
  EXPECT_EQ(helper->CompanionPid(), 0);
  EXPECT_EQ(frame->CompanionWindow, 0u);
  frame->move(10, 10);
  EXPECT_EQ(frame->ForwardedMoves, 0);
  frame.reset();   // the frame closes first, the helper after it
  helper.reset();  // nothing to end, nothing waits
  EXPECT_TRUE(released_.empty());
  EXPECT_FALSE(fs::exists(platform::LocalPipePath(kCompanionPipeName)));
}

TEST_F(WebHelperTest, HelperEndsItsRunningCompanion) {
  auto helper = std::make_unique<TWebHelper>(Owner());
  ASSERT_TRUE(helper->Launch(0, "g"));
  // Waiting for the greeting makes sure the companion is running before the helper is destroyed.
  ASSERT_TRUE(test::WaitFor([&] { return !Greeting().empty(); }));
  const pid_t companion = helper->CompanionPid();
  helper.reset();
  // kill with signal 0 fails once the companion no longer exists.
  EXPECT_NE(kill(companion, 0), 0);
}

// A missing stat file, or state 'Z', counts as gone. The state is the character two past the last
// ')', since the name in parentheses may itself contain ')'.
bool Gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST_F(WebHelperTest, CompanionDiesWhenTheClientIsKilled) {
  platform::ProcessOptions options;
  options.output_file = (dir_ / "client.out").string();
  platform::ChildProcess client =
      platform::SpawnProcess(KX_WEB_HELPER_CLIENT, {(dir_ / "bin").string()}, options);
  ASSERT_TRUE(client);
  pid_t companion = 0;
  ASSERT_TRUE(test::WaitFor([&] {
    companion = std::atoi(test::ReadFile(dir_ / "client.out").c_str());
    return companion > 0 && !Greeting().empty();
  }));
  EXPECT_FALSE(Gone(companion));
  // SIGKILL lets none of the client's own shutdown code run, yet the companion still has to end
  // within 5 seconds.
  client.Signal(SIGKILL);
  client.Wait();
  EXPECT_TRUE(test::WaitFor([&] { return Gone(companion); }, 5000));
}

}  // namespace
}  // namespace kx::web
