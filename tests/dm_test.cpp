/*
 * Tests the data module TDM against a temporary root folder: its two server connections preset
 * from Conf/Host.cfg, opening web addresses through a replaceable opener, copying text into a
 * stream, the version text, the shared hourglass, and converting dates into a system-time record.
 * DmTest points the root folder override at a fresh temporary folder before each test and clears
 * it afterwards, so each TDM built in a test reads only files that test wrote. DmServerTimeTest
 * aims the main connection at a scripted local peer, which answers each request with the reply
 * queued by Enqueue and records every request it received.
 */
#include "clientlib/dm.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

#include "clientlib/global_context.h"
#include "clientlib/settings.h"
#include "clientlib/wire.h"
#include "platform/program_path.h"
#include "tests/support/script_peer.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

using test::PeerAction;
using test::ScriptPeer;

class DmTest : public testing::Test {
 protected:
  // Set before any TDM is built, since a TDM built after Host.cfg is written picks up its host
  // below this root.
  void SetUp() override { SetRootFolderOverride(root.path().string()); }
  void TearDown() override { SetRootFolderOverride(""); }
  test::TempDir root;
};

TEST_F(DmTest, BothConnectionsArePresetFromHostCfgAndNotConnected) {
  {
    // The inner scope destroys this first module before Host.cfg is written, so the second module
    // starts from the file alone.
    TDM dm;  // no Host.cfg: no host at all
    EXPECT_EQ(dm.MainConnection->Host, "");
    EXPECT_EQ(dm.DispatchConnection->Host, "");
  }
  // Only the ip key sets the host, and IP1 is ignored; with no port in the file, both connections
  // are expected to get 4001.
  test::WriteFile(root / "Conf/Host.cfg", "[host]\r\nip=10.20.30.40\r\nIP1=10.0.0.9\r\n");
  TDM dm;
  for (TAppServer* c : {dm.MainConnection.get(), dm.DispatchConnection.get()}) {
    EXPECT_EQ(c->Host, "10.20.30.40");
    EXPECT_EQ(c->Port, 4001);
    EXPECT_FALSE(c->Connected());
  }
  // DataModuleDestroy releases both connections and leaves the owning pointers null.
  dm.DataModuleDestroy();
  EXPECT_EQ(dm.MainConnection, nullptr);
  EXPECT_EQ(dm.DispatchConnection, nullptr);
}

TEST_F(DmTest, OpensOnlyAddressesThatMentionHttp) {
  struct Case {
    std::string address;
    bool opened;
    std::string handed_on;
  };
  // Blanks at either end are trimmed before the check and before handing on; http may appear
  // anywhere and in any case, and a blank address opens nothing.
  const Case cases[] = {
      {"  https://www.kestrix.invalid/pay  ", true, "https://www.kestrix.invalid/pay"},
      {"www.example.invalid/hTtP", true, "www.example.invalid/hTtP"},
      {"ftp://files.example.invalid", false, ""},
      {"   ", false, ""},
  };
  TDM dm;
  for (const Case& c : cases) {
    std::vector<std::string> opened;
    // The opener is replaced for each case, so each vector holds only that case's call.
    dm.SetUrlOpener([&](const std::string& a) { opened.push_back(a); });
    EXPECT_EQ(dm.OpenWebAddress(c.address), c.opened) << c.address;
    EXPECT_EQ(opened, c.opened ? std::vector<std::string>{c.handed_on}
                               : std::vector<std::string>{})
        << c.address;
  }
}

TEST_F(DmTest, TheDefaultOpenerHandsTheAddressOverAsOneArgumentWithoutAShell) {
  // A stand-in xdg-open first on PATH records the arguments it was given.
  const auto bin = root / "bin";
  const auto record = root / "args.txt";
  // The script writes the argument count and then each argument, each ending in a bar, to a
  // temporary name and renames it, so the wait loop below never reads a half-written record.
  test::WriteFile(bin / "xdg-open",
                  "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + record.string() + ".tmp'\n"
                  "mv '" + record.string() + ".tmp' '" + record.string() + "'\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);

  // Had a shell parsed this address, the $(touch ...) part would create the pwned file and the
  // quotes and semicolon would split it; the record 1|address| shows one argument arrived
  // unchanged.
  const std::string address = "http://pay.invalid/?a=1&b=$(touch " +
                              (root / "pwned").string() + ");echo 'x' \"y\"";
  TDM dm;
  EXPECT_TRUE(dm.OpenWebAddress(address));
  // PATH is restored right after the call; the opener may finish later, so the loop polls up to
  // 100 times at 50 ms, about five seconds, for the record.
  setenv("PATH", saved.c_str(), 1);
  for (int i = 0; i < 100 && !std::filesystem::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(test::ReadFile(record), "1|" + address + "|");
  EXPECT_FALSE(std::filesystem::exists(root / "pwned"));
}

TEST_F(DmTest, TextIntoAStreamReplacesWhatItHeld) {
  std::stringstream stream;
  stream << "old content that is longer than the new one";
  // The explicit length keeps the embedded NUL, where building from the literal alone would stop;
  // the stream must then hold exactly these bytes and none of the old, longer content.
  const std::string text = std::string("缴费单\0tail", 13);
  EXPECT_TRUE(TDM::TextToStream(text, stream));
  EXPECT_EQ(stream.str(), text);
}

TEST_F(DmTest, FileVersionIsTheProgramsOwn) {
  // The empty path and the program's own path both give the version set here; any other file, or a
  // missing one, gives empty text.
  TDM::SetProgramVersion("1.0.0.1");
  EXPECT_EQ(TDM::FileVersionText(""), "1.0.0.1");
  EXPECT_EQ(TDM::FileVersionText(platform::ProgramPath()), "1.0.0.1");
  EXPECT_EQ(TDM::FileVersionText("/etc/hostname"), "");
  EXPECT_EQ(TDM::FileVersionText((root / "missing").string()), "");
}

// One hourglass for the data module's calls and the windows' holds: the
// installed display hears only the first start and the last end.
TEST_F(DmTest, HourglassShowsWhileAnyHoldLasts) {
  std::vector<bool> shown;
  InstallHourglassDisplay([&](bool on) { shown.push_back(on); });
  TDM dm;
  dm.HourglassCursor();
  dm.HourglassCursor();  // already showing: not a second hold
  {
    Hourglass window_hold;
    // The module's own hold ends here, but the window hold keeps the hourglass on, so false is
    // reported only when window_hold is destroyed; the later DefaultCursor has no hold left to
    // end.
    dm.DefaultCursor();
    EXPECT_EQ(shown, std::vector<bool>{true});
  }
  EXPECT_EQ(shown, (std::vector<bool>{true, false}));
  dm.DefaultCursor();
  EXPECT_EQ(shown, (std::vector<bool>{true, false}));
  // Removed so the display does not keep calling into this test's vector once it is gone.
  InstallHourglassDisplay(nullptr);
}

// The record runs year, month, day of week with Sunday as 0, day, hour, minute, second,
// milliseconds; date value 0 is 1899-12-30, so 1 is the 31st, a Sunday.
TEST(DmTime, SystemTimeRecordOfADateTime) {
  // 2026-12-12 is a Saturday; 1899-12-30 too.
  const TSystemTime t =
      DateTimeToSystemTime(Variant::FromDateTime(2026, 12, 12, 8, 30, 15, 250).DateValue());
  EXPECT_EQ(t, (TSystemTime{2026, 12, 6, 12, 8, 30, 15, 250}));
  EXPECT_EQ(DateTimeToSystemTime(0), (TSystemTime{1899, 12, 6, 30, 0, 0, 0, 0}));
  EXPECT_EQ(DateTimeToSystemTime(1).wDayOfWeek, 0);
}

class DmServerTimeTest : public DmTest {
 protected:
  void SetUp() override {
    DmTest::SetUp();
    dm = std::make_unique<TDM>();
    dm->MainConnection->Host = peer.address();
    dm->MainConnection->Port = peer.port();
  }
  ScriptPeer peer{"127.0.0.54"};
  std::unique_ptr<TDM> dm;
  // A sentinel record: any change made by ServerSystemTime would show against it.
  const TSystemTime kUntouched{2000, 1, 6, 1, 0, 0, 0, 0};
};

TEST_F(DmServerTimeTest, SystemTimeOnlyWhileConnectedAndNeverFails) {
  TSystemTime record = kUntouched;
  dm->ServerSystemTime(record);  // down: nothing is sent
  EXPECT_EQ(record, kUntouched);

  dm->MainConnection->Open();
  ASSERT_TRUE(dm->MainConnection->Connected());
  // A reply that is not a date leaves the record as it was.
  peer.Enqueue({PeerAction::Reply({Variant::Text("not a time")})});
  dm->ServerSystemTime(record);
  EXPECT_EQ(record, kUntouched);

  peer.Enqueue({PeerAction::Reply({Variant::FromDateTime(2026, 12, 12, 8, 30, 15, 250)})});
  dm->ServerSystemTime(record);
  EXPECT_EQ(record, (TSystemTime{2026, 12, 6, 12, 8, 30, 15, 250}));

  // Only two requests reach the peer, because the first call, made while disconnected, sends
  // nothing.
  ASSERT_EQ(peer.Requests().size(), 2u);
  for (const auto& r : peer.Requests()) {
    EXPECT_EQ(r.command, kCmdServerTime);
    EXPECT_TRUE(r.values.empty());
  }
}

TEST_F(DmServerTimeTest, ServerTimeOfAnEmptyAnswerIsZero) {
  EXPECT_EQ(dm->ServerTime(), 0.0);  // down: the send fails, the answer is empty
  dm->MainConnection->Open();
  peer.Enqueue({PeerAction::Reply({})});
  // An empty reply also reads as 0.0, the same as a failed send.
  EXPECT_EQ(dm->ServerTime(), 0.0);
  const Variant t = Variant::FromDateTime(2026, 12, 12, 8, 30);
  peer.Enqueue({PeerAction::Reply({t})});
  EXPECT_EQ(dm->ServerTime(), t.DateValue());
}

}  // namespace
}  // namespace kx
