// The update checks, the segmented download and the process hand-over
// without windows, against the sandbox's web side and update server.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>

#include "clientlib/ini_file.h"
#include "platform/process_start.h"
#include "platform/process_table.h"
#include "site/update/segmented_download.h"
#include "site/update/terminate_processes.h"
#include "site/update/update_check.h"
#include "tests/update/update_fixture.h"

namespace kx::update::test {
namespace {

namespace fs = std::filesystem;

// --- pure rules ---------------------------------------------------------------------

TEST(UpdateRules, TenSegmentsCoverTheFileWithTheLastEndingAtS) {
  // Segment size here is 1000 / 10 = 100 and Number counts from 1, so segment i+1 spans i*100 to
  // i*100+99. Segment 1 is 0..99 and segment 9 is 800..899.
  const auto s = Segments(1000);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(s[i].Number, i + 1);
    EXPECT_EQ(s[i].First, i * 100);
    EXPECT_EQ(s[i].Last, i * 100 + 99);
  }
  EXPECT_EQ(s[9].First, 900);
  // The tenth segment starts at 9 * 100 and ends at the size itself, 1000, not at 999. It also
  // takes whatever bytes the rounded segment size leaves over.
  EXPECT_EQ(s[9].Last, 1000);
  // S / 10 rounded half to even.
  const std::pair<int64_t, int64_t> sizes[] = {{15, 2},     {25, 2},     {35, 4},  {1004, 100},
                                               {1005, 100}, {1015, 102}, {1006, 101}, {3, 0}};
  // Each pair is a size and its expected segment size. Halves go to the even neighbour: 15 gives
  // 2, 25 gives 2, 35 gives 4, 1005 gives 100 and 1015 gives 102. Other fractions round to
  // nearest: 1006 gives 101 and 3 gives 0.
  for (auto [size, z] : sizes) EXPECT_EQ(SegmentSize(size), z) << size;
  // A file shorter than ten segments: the first are empty, the tenth holds it.
  const auto tiny = Segments(3);
  // With size 3 the segment size is 0, so each of segments one to nine ends before it starts, and
  // the whole file falls to the tenth.
  EXPECT_LT(tiny[0].Last, tiny[0].First);
  EXPECT_EQ(tiny[9].First, 0);
  EXPECT_EQ(tiny[9].Last, 3);
}

TEST(UpdateRules, FileNamesFromAddressesAndTheUnsafeOnesRefused) {
  // The query is dropped before the last slash is looked for, so a slash inside "?x=1/2" does not
  // change the name. An address ending in a slash yields an empty name.
  EXPECT_EQ(LastUrlSegment("http://h:8028/dl/pc/ZENTAZIReze/setup.exe"), "setup.exe");
  EXPECT_EQ(LastUrlSegment("http://h/dl/setup.exe?x=1/2"), "setup.exe");
  EXPECT_EQ(LastUrlSegment("http://h/dl/"), "");
  // Dots inside a name are allowed. Names that are empty, "." or "..", or that hold a slash or
  // backslash anywhere, are refused.
  for (const char* good : {"setup.exe", "setupvms_zenta.exe", "a..b"}) EXPECT_TRUE(SafeFileName(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "..\\x", "\\"}) EXPECT_FALSE(SafeFileName(bad)) << bad;
}

TEST(UpdateRules, VersionTextAndBaseName) {
  EXPECT_EQ(VersionText("2.1.5.300"), "2.1.300");
  EXPECT_EQ(VersionText("1.0.0.1"), "1.0.1");
  EXPECT_EQ(VersionText(""), "0.0.0.0");
  // The directory is stripped first, then everything from the first dot of the file name on. So
  // the dot in "/a.b" does not count, and "c.d.e" gives "c".
  EXPECT_EQ(ProgramBaseName("/opt/kx/Bin/ZIReze_ZENTA"), "ZIReze_ZENTA");
  EXPECT_EQ(ProgramBaseName("ZIReze_ZENTA.exe"), "ZIReze_ZENTA");
  EXPECT_EQ(ProgramBaseName("/a.b/c.d.e"), "c");
}

TEST(UpdateRules, StartUpDecisionFromTheDescriptor) {
  // The appended empty part leaves a trailing separator, so the folder string ends in "/" as an
  // installer folder should. The process id keeps parallel runs apart.
  const fs::path folder = fs::temp_directory_path() / ("kx-upd-" + std::to_string(getpid())) / "";
  fs::create_directories(folder);
  // Only this file exists in the folder, so only a descriptor naming it can lead to RunInstaller.
  WriteAll(folder / "present.exe", "x");
  // The fields are the web host, the program's base name, its current version and the installer
  // folder.
  StartUpInputs in{"h", "ZIReze_ZENTA", "1.0.1", folder.string()};
  const std::string url = "http://h:8028/dl/pc/ZIReze_ZENTA/";
  // The table covers several rules. An equal version, IsForce "0", a missing Ver, a non-numeric
  // IsForce, non-JSON text or a non-object all give None. IsForce 1, or the number 7, starts a
  // background download. IsForce 2, as text or number, is forced, unless the file is already in
  // the folder, which gives RunInstaller. An unsafe or empty name in either the address or
  // FileName gives None.
  struct Case {
    std::string text;
    StartUpAction action;
  } cases[] = {
      {R"({"Ver":"1.0.1","IsForce":"2","DownloadUrl":")" + url + R"(s.exe","FileName":"s.exe"})", StartUpAction::None},
      {R"({"Ver":"1.0.5","IsForce":"0","DownloadUrl":")" + url + R"(s.exe","FileName":"s.exe"})", StartUpAction::None},
      {R"({"IsForce":"1","DownloadUrl":")" + url + R"(s.exe","FileName":"s.exe"})", StartUpAction::None},
      {R"({"Ver":"1.0.5","IsForce":"x","DownloadUrl":")" + url + R"(s.exe","FileName":"s.exe"})", StartUpAction::None},
      {"<html>not json</html>", StartUpAction::None},
      {"[1,2]", StartUpAction::None},
      {R"({"Ver":"1.0.5","IsForce":"1","DownloadUrl":")" + url + R"(s.exe","FileName":"s.exe"})", StartUpAction::BackgroundDownload},
      {R"({"Ver":"1.0.5","IsForce":7,"DownloadUrl":")" + url + R"(s.exe","FileName":"s.exe"})", StartUpAction::BackgroundDownload},
      {R"({"Ver":"1.0.5","IsForce":2,"DownloadUrl":")" + url + R"(s.exe","FileName":"s.exe"})", StartUpAction::ForcedUpdate},
      {R"({"Ver":"1.0.5","IsForce":"2","DownloadUrl":")" + url + R"(present.exe","FileName":"present.exe"})", StartUpAction::RunInstaller},
      {R"({"Ver":"1.0.5","IsForce":"1","DownloadUrl":")" + url + R"(..","FileName":".."})", StartUpAction::None},
      {R"({"Ver":"1.0.5","IsForce":"1","DownloadUrl":")" + url + R"(s.exe","FileName":"../s.exe"})", StartUpAction::None},
      {R"({"Ver":"1.0.5","IsForce":"1","DownloadUrl":")" + url + R"(","FileName":""})", StartUpAction::None},
      {R"({"Ver":"1.0.5","IsForce":"1","DownloadUrl":")" + url + R"(s.exe","FileName":"a\\b.exe"})", StartUpAction::None},
  };
  for (const auto& c : cases) {
    const auto d = DecideStartUpUpdate(in, c.text);
    // The reason is printed with a mismatch, so a failing case shows why the decision went as it
    // did.
    EXPECT_EQ(int(d.Action), int(c.action)) << c.text << " " << d.Reason;
    // The installer path is the installer folder joined with the file name.
    if (d.Action == StartUpAction::RunInstaller) {
      EXPECT_EQ(d.InstallerPath, (folder / "present.exe").string());
    }
    // Every refusal must carry a reason, so no None arrives silently.
    if (d.Action == StartUpAction::None) {
      EXPECT_FALSE(d.Reason.empty()) << c.text;
    }
  }
  // Because folder ends in a separator, its parent_path is the kx-upd-<pid> folder itself, not the
  // temporary directory.
  fs::remove_all(folder.parent_path());
}

// --- the process hand-over -------------------------------------------------------------

TEST(UpdateProcesses, ProcessesOfANameEndByFileNameOrPathIgnoringCase) {
  // A copy of sleep under a unique name means matching by that name can only hit the process this
  // test starts.
  const fs::path dir = fs::temp_directory_path() / ("kx-victim-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path victim = dir / "KxVictimSleep";
  fs::copy_file("/bin/sleep", victim, fs::copy_options::overwrite_existing);
  // Presence is judged by the exact executable path in a fresh snapshot.
  auto running = [&] {
    for (const auto& e : platform::ProcessSnapshot())
      if (e.ExePath == victim.string()) return true;
    return false;
  };
  // The upper-cased full path checks that matching by path ignores case. The lower-case name on
  // the next line checks the same for the file name alone.
  std::string upper_path = victim.string();
  std::transform(upper_path.begin(), upper_path.end(), upper_path.begin(), ::toupper);
  // Each round starts its own 30-second sleep and expects exactly one process ended for that name.
  for (const std::string& name : {std::string("kxvictimsleep"), upper_path}) {
    ASSERT_TRUE(platform::StartProcess(victim.string(), {"30"}));
    ASSERT_TRUE(WaitUntil(running, 5000));
    EXPECT_EQ(TerminateProcessesByName(name), 1) << name;
    EXPECT_TRUE(WaitUntil([&] { return !running(); }, 5000)) << name;
  }
  fs::remove_all(dir);
}

// The table is walked in order. Entry 10 matches ignoring case and is killed. Reaching this
// process's own entry calls the end callback and stops the walk, so 30 and 40 are never touched,
// and the count is 1.
TEST(UpdateProcesses, ReachingItsOwnEntryEndsThisProgramAndStopsTheWalk) {
  const int self = int(getpid());
  std::vector<platform::ProcessEntry> table = {{10, 1, "zireze_zenta", ""},
                                               {self, 1, "ZIReze_ZENTA", ""},
                                               {30, 1, "ZIREZE_ZENTA", ""},
                                               {40, 1, "other", "/x/ZIReze_ZENTA"}};
  std::vector<int> killed;
  int ends = 0;
  // The lambdas hold the table by reference, so the erase below shows in the next walk.
  ProcessKiller k{[&] { return table; }, [&](int pid) { killed.push_back(pid); }, [&] { ++ends; }};
  EXPECT_EQ(TerminateProcessesByName("ZIReze_ZENTA", k), 1);
  EXPECT_EQ(killed, std::vector<int>{10});
  EXPECT_EQ(ends, 1);
  table.erase(table.begin() + 1);
  killed.clear();
  // A name with a slash is matched against the executable path ignoring case, so only entry 40 is
  // killed. Entries 10 and 30, which match only by file name, are left.
  EXPECT_EQ(TerminateProcessesByName("/X/zireze_zenta", k), 1);
  EXPECT_EQ(killed, std::vector<int>{40});
}

// The fixture gives each test its own sandbox, HOME and marker file.
class UpdateCore : public UpdateTest {};

TEST_F(UpdateCore, InstallerIsMadeExecutableAndStartedWithoutAShell) {
  // The space in the name and the missing execute bit require StartInstaller to set the permission
  // itself and pass the path as one argument. A shell would split the path at the space.
  const fs::path installer = env_->Root() / "dl" / "setup it.sh";
  WriteAll(installer, TestInstaller(marker_, 4000));
  fs::permissions(installer, fs::perms::owner_read | fs::perms::owner_write);
  std::string error;
  // No pkexec here: "runas" starts it directly.
  ASSERT_TRUE(StartInstaller(installer.string(), true, &error)) << error;
  // The script got no arguments, so "$*" is empty and the marker line is "ran " plus a newline.
  EXPECT_TRUE(WaitUntil([&] { return Ran() == "ran \n"; }, 5000)) << Ran();
  // A missing installer fails, and the error text names the file.
  EXPECT_FALSE(StartInstaller((env_->Root() / "none.exe").string(), false, &error));
  EXPECT_NE(error.find("none.exe"), std::string::npos);
}

// --- the segmented download ------------------------------------------------------------

TEST_F(UpdateCore, FiveMebibytesInTenSegmentsMergeByteExactAndLeaveNoParts) {
  // 5 MiB + 7 is 5242887 bytes. That gives a segment size of 524289, so the tenth segment starts
  // at 4718601 and runs to the size.
  const std::string data = TestInstaller(marker_, 5 * 1024 * 1024 + 7);
  Box().update_files().Put("/dl/pc/ZIReze_ZENTA/setup.sh", data);
  SegmentState state;
  // The options are bound to state. The activity callback is called from the segment threads,
  // hence the atomic counter.
  DownloadOptions o = DefaultDownloadOptions(state);
  std::atomic<int> activity{0};
  o.OnSegmentActivity = [&] { ++activity; };
  const fs::path folder = env_->Root() / "Update";
  fs::create_directories(folder);
  const auto r = SegmentedDownload(Box().UpdateUrl("/dl/pc/ZIReze_ZENTA/setup.sh"), folder.string(), o);
  ASSERT_TRUE(r.Ok()) << r.Error;
  EXPECT_EQ(r.Size, int64_t(data.size()));
  EXPECT_EQ(r.File, (folder / "setup.sh").string());
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing both 5 MiB strings.
  EXPECT_TRUE(ReadAll(r.File) == data);
  EXPECT_EQ(state.Finished.load(), kSegmentCount);
  // Each segment reports activity at least once.
  EXPECT_GE(activity.load(), kSegmentCount);
  int files = 0;
  // Only the merged file may remain; every part file must have been deleted after merging.
  for (const auto& f : fs::directory_iterator(folder)) files += f.is_regular_file();
  EXPECT_EQ(files, 1) << "no part files left";
}

TEST_F(UpdateCore, FaultsOfTheServerRecoverWithinThreeAttemptsOrLeaveNothing) {
  const std::string data = TestInstaller(marker_, 200000);
  const std::string path = "/dl/pc/ZIReze_ZENTA/setup.sh";
  // The data is 200000 bytes, so z is 20000. Segment 4 starts at 3 * z = 60000 and segment 10 at 9
  // * z = 180000. A start of -1 arms the fault for any request.
  const int64_t z = SegmentSize(int64_t(data.size()));
  struct Case {
    const char* what;
    const char* kind;
    int count;
    int64_t range_start;
    DownloadStatus status;
  } cases[] = {
      {"segment 4 fails twice", "fail_range", 2, 3 * z, DownloadStatus::Done},
      {"segment 4 fails three times", "fail_range", 3, 3 * z, DownloadStatus::SegmentMissing},
      {"segment 10 fails three times", "fail_range", 3, 9 * z, DownloadStatus::SegmentMissing},
      {"200 without the range twice", "no_range", 2, -1, DownloadStatus::Done},
      {"two bodies dropped half-way", "drop", 2, -1, DownloadStatus::Done},
  };
  const fs::path folder = env_->Root() / "Update";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty folder, so the emptiness check below concerns only this
    // case's leftovers.
    fs::remove_all(folder);
    fs::create_directories(folder);
    Box().update_files().Put(path, data);
    // Clearing first stops an unspent fault count from an earlier case from reaching this one.
    Box().update_files().ClearFaults();
    Box().update_files().ArmFault(path, c.kind, c.count, c.range_start, 0);
    SegmentState state;
    const auto r = SegmentedDownload(Box().UpdateUrl(path), folder.string(), DefaultDownloadOptions(state));
    EXPECT_EQ(int(r.Status), int(c.status)) << r.Error;
    // Finished reaches ten even when a segment gives up, so a failed segment is still counted as
    // finished.
    EXPECT_EQ(state.Finished.load(), kSegmentCount);
    if (c.status == DownloadStatus::Done) {
      EXPECT_TRUE(ReadAll(r.File) == data);
    } else {
      // After a lost segment the parts and any merged file are deleted, and the missing segment
      // numbers are reported.
      EXPECT_TRUE(fs::is_empty(folder)) << "parts and file are gone";
      EXPECT_FALSE(r.MissingSegments.empty());
    }
  }
}

TEST_F(UpdateCore, NoSizeOrAnUnsafeNameDownloadsNothing) {
  // An empty file has no usable size, just like a missing one.
  Box().update_files().Put("/dl/pc/P/empty.exe", "");
  const fs::path folder = env_->Root() / "Update";
  fs::create_directories(folder);
  struct Case {
    std::string url;
    DownloadStatus status;
  } cases[] = {
      {Box().UpdateUrl("/dl/pc/P/empty.exe"), DownloadStatus::NoSize},
      {Box().UpdateUrl("/dl/pc/P/missing.exe"), DownloadStatus::NoSize},
      {"http://127.0.0.180:1/dl/x.exe", DownloadStatus::NoSize},
      {Box().UpdateUrl("/dl/pc/P/"), DownloadStatus::UnsafeName},
      {"http://127.0.0.180:8028/dl/pc/P/..", DownloadStatus::UnsafeName},
  };
  // Every case must fail before anything is written into the folder.
  for (const auto& c : cases) {
    SegmentState state;
    const auto r = SegmentedDownload(c.url, folder.string(), DefaultDownloadOptions(state));
    EXPECT_EQ(int(r.Status), int(c.status)) << c.url << " " << r.Error;
    EXPECT_TRUE(fs::is_empty(folder)) << c.url;
  }
}

// --- the checks against the sandbox ------------------------------------------------------

TEST_F(UpdateCore, StartUpCheckReadsTheDescriptorOfTheChosenWebHost) {
  // Publishing with force 1 makes the web side's descriptor offer version 1.0.5 as a background
  // download.
  Box().PublishUpdate("ZIReze_ZENTA", "1.0.5", 1, "setup.sh", "x");
  StartUpInputs in{std::string(KX_TEST_LISTEN) + ":8080", "ZIReze_ZENTA", "1.0.1",
                   (env_->Root() / "Update/").string()};
  auto d = CheckStartUpUpdate(in);
  // Version 1.0.1 is older than 1.0.5 and force is 1, so the decision is a background download.
  EXPECT_EQ(int(d.Action), int(StartUpAction::BackgroundDownload)) << d.Reason;
  EXPECT_EQ(d.DownloadUrl, Box().UpdateUrl("/dl/pc/ZIReze_ZENTA/setup.sh"));
  in.Version = "1.0.5";
  EXPECT_EQ(int(CheckStartUpUpdate(in).Action), int(StartUpAction::None));
  // A base name with nothing published gets a 404, and the check settles on None rather than
  // failing.
  in.BaseName = "VMSWaitCar";  // nothing published: 404
  EXPECT_EQ(int(CheckStartUpUpdate(in).Action), int(StartUpAction::None));

  // IsTest 10 selects the test web host; 0 (or anything else) production.
  env_->WriteHostCfg("[Host]\nIsTest=10\n[Endpoints]\nWeb=prod.invalid\nTestWeb=test.invalid\n");
  // Host.cfg is reread on each call, so the file written just above takes effect.
  EXPECT_EQ(DefaultStartUpInputs().WebHost, "test.invalid");
  env_->WriteHostCfg("[Host]\nIsTest=0\n[Endpoints]\nWeb=prod.invalid\nTestWeb=test.invalid\n");
  EXPECT_EQ(DefaultStartUpInputs().WebHost, "prod.invalid");
  // The fixture set HOME and unset XDG_DATA_HOME, so the folder lands under home_/.local/share. It
  // ends with the base name and a trailing separator.
  EXPECT_EQ(DefaultStartUpInputs().InstallerFolder,
            (home_ / ".local/share/Kestrix").string() + "/" + DefaultStartUpInputs().BaseName + "/Update/");
}

// The offered version is Ver<DanWei> when present, else Ver of [Default]. The local version is Ver
// in Conf/Product.conf, or 1.0 when that file is missing. The installer name is File<DanWei>,
// setupvms_zenta.exe when only the default version is newer, and empty when the enterprise's
// version has no file. Entries of another enterprise are ignored, and with no [Default] section
// nothing is offered.
TEST_F(UpdateCore, ClientCheckComparesTheProductFileOfTheEnterprise) {
  const std::string conf_path = "/dl/pc/ZENTAZIReze/Product.conf";
  struct Case {
    const char* what;
    std::string product;  // the server's file
    std::string local;    // Conf/Product.conf, empty: none
    std::string danwei;
    ClientUpdateAction action;
    std::string offered, installer;
  } cases[] = {
      {"equal versions", "[Default]\nVer=2.0\n", "[Default]\nVer=2.0\n", "1001", ClientUpdateAction::None, "2.0", ""},
      {"no local file reads 1.0", "[Default]\nVer=1.0\n", "", "1001", ClientUpdateAction::None, "1.0", ""},
      {"a newer version for all", "[Default]\nVer=2.1\n", "[Default]\nVer=2.0\n", "1001", ClientUpdateAction::Update, "2.1", "setupvms_zenta.exe"},
      {"the enterprise's own version and file", "[Default]\nVer=2.1\nVer1001=3.0\nFile1001=site1001.exe\n", "[Default]\nVer=2.0\n", "1001", ClientUpdateAction::Update, "3.0", "site1001.exe"},
      {"the enterprise's version without a file", "[Default]\nVer=2.1\nVer1001=3.0\n", "[Default]\nVer=2.0\n", "1001", ClientUpdateAction::Update, "3.0", ""},
      {"another enterprise's entry", "[Default]\nVer=2.0\nVer1002=3.0\nFile1002=x.exe\n", "[Default]\nVer=2.0\n", "1001", ClientUpdateAction::None, "2.0", ""},
      {"nothing offered", "[Other]\nVer=9\n", "[Default]\nVer=2.0\n", "", ClientUpdateAction::None, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Box().update_files().Put(conf_path, c.product);
    fs::remove(env_->Root() / "Conf/Product.conf");
    if (!c.local.empty()) WriteAll(env_->Root() / "Conf/Product.conf", c.local);
    // The defaults take Danwei=1001 from the fixture's Host.cfg. Each case then sets its own
    // value, the empty one included.
    ClientUpdateInputs in = DefaultClientUpdateInputs();
    in.DanWei = c.danwei;
    const auto d = CheckClientUpdate(in);
    EXPECT_EQ(int(d.Action), int(c.action)) << d.Error;
    EXPECT_EQ(d.Offered, c.offered);
    if (c.action == ClientUpdateAction::Update) {
      EXPECT_EQ(d.InstallerName, c.installer);
    }
    // The server folder does not depend on the case: it is the update host on port 8028 with the
    // product's path.
    EXPECT_EQ(d.ServerFolder, "http://" + std::string(KX_TEST_LISTEN) + ":8028/dl/pc/ZENTAZIReze/");
    EXPECT_EQ(d.DownloadFolder, (home_ / "Documents/Kestrix Update/ZENTAZIReze/").string());
    // The server's product file is cached byte for byte in the download folder on every check.
    EXPECT_EQ(ReadAll(home_ / "Documents/Kestrix Update/ZENTAZIReze/Product.conf"), c.product);
  }

  // The registry values are written once and kept.
  IniFile registry(home_ / ".config/Kestrix/registry.ini");
  const std::string key(kProductRegistryKey);
  EXPECT_EQ(registry.ReadString(key, "APPID", ""), kProductAppId);
  const std::string user_id = registry.ReadString(key, "USERID", "");
  // The value has 38 characters and opens with a brace, the shape of a braced GUID.
  EXPECT_EQ(user_id.size(), 38u);
  EXPECT_EQ(user_id.front(), '{');
  CheckClientUpdate(DefaultClientUpdateInputs());
  // A second check keeps the user id already stored instead of making a new one.
  EXPECT_EQ(registry.ReadString(key, "USERID", ""), user_id);

  // The product file missing on the server: failure with the status, the
  // cached copy deleted.
  Box().update_files().Remove(conf_path);
  const auto failed = CheckClientUpdate(DefaultClientUpdateInputs());
  // Once the product file is gone from the server, the check reports Failed with the HTTP status
  // 404.
  EXPECT_EQ(int(failed.Action), int(ClientUpdateAction::Failed));
  EXPECT_EQ(failed.ErrorNumber, 404);
  EXPECT_FALSE(fs::exists(home_ / "Documents/Kestrix Update/ZENTAZIReze/Product.conf"));
}

// Unlike the start-up check, where only IsTest=10 picks the test host, any non-empty text here
// selects TestUpdate. That includes "0" and "x".
TEST_F(UpdateCore, ClientCheckUsesTheTestUpdateHostWheneverIsTestHasAValue) {
  ClientUpdateInputs in;
  in.Hosts.Update = "prod.invalid";
  in.Hosts.TestUpdate = "test.invalid";
  for (const char* is_test : {"0", "10", "x"}) {
    in.IsTestText = is_test;
    EXPECT_EQ(UpdateServer(in), "http://test.invalid:8028/dl/pc/") << is_test;
  }
  in.IsTestText = "";
  EXPECT_EQ(UpdateServer(in), "http://prod.invalid:8028/dl/pc/");
  env_->WriteHostCfg("[Host]\nIsTest=0\n");
  // The raw text from Host.cfg is passed on unparsed.
  EXPECT_EQ(DefaultClientUpdateInputs().IsTestText, "0");
}

}  // namespace
}  // namespace kx::update::test
