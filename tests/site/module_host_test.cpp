// The module host over real shared libraries: copies of the sample module
// under several names in a temporary installation's model folder.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "clientlib/settings.h"
#include "kxdebuglog/kxdebuglog.h"
#include "site/shell/client_object.h"
#include "site/shell/module_host.h"
#include "tests/support/temp_dir.h"

namespace kx {
namespace {

using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Joins every .log file in the debug log folder in name order, so successive calls give the same
// text and log_mark_ offsets stay meaningful.
std::string AllLogText() {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(DebugLogFolder()))
    if (e.path().extension() == ".log") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::string all;
  for (const auto& f : files) all += ReadFile(f);
  return all;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class ModuleHostTest : public testing::Test {
 protected:
  void SetUp() override {
    // The override points the host at this temporary root holding model and Bin.
    std::filesystem::create_directories(root_ / "model");
    std::filesystem::create_directories(root_ / "Bin");
    SetRootFolderOverride(root_.path().string());
    // Log text before this mark belongs to earlier tests; LogLines reads only what follows.
    log_mark_ = AllLogText().size();
    // The client whose values every attach passes on, as Attach spells out: user id 7, user name,
    // true name and site name.
    client_ = std::make_unique<ClientObject>(ClientObjectValues{
        .UserId = 7, .UserName = "ADMIN", .TrueName = "管理员", .SiteName = "青禾驾驶培训考场", .SpareText = "",
        .WindowsXp = ""});
  }
  void TearDown() override { SetRootFolderOverride(""); }

  std::string Model() const { return (root_ / "model").string() + "/"; }

  // A copy of the sample module as model/<name>; settings lines for its ini.
  void Install(const std::string& name, const std::string& settings = "") {
    // Every module is the same sample library; only the ini written beside it changes its
    // behaviour.
    std::filesystem::copy_file(KX_SAMPLE_MODULE, root_ / "model" / name);
    if (!settings.empty()) {
      // The ini shares the library's stem: B.so gets B.ini with a [Sample] section.
      const std::string stem = name.substr(0, name.rfind('.'));
      WriteFile(root_ / "model" / (stem + ".ini"), "[Sample]\n" + settings + "\n");
    }
  }
  void List(const std::vector<std::string>& entries) {
    std::string cfg = "[model]\ncount=" + std::to_string(entries.size()) + "\n";
    for (size_t i = 0; i < entries.size(); ++i)
      cfg += std::to_string(i + 1) + "=" + entries[i] + "\n";
    WriteFile(root_ / "Conf" / "Host.cfg", cfg);
  }
  std::vector<std::string> Journal() const {
    const auto path = root_ / "model" / "modules.journal";
    // The sample modules append to this journal; before any module acts the file does not exist
    // and the journal is empty.
    return std::filesystem::exists(path) ? Lines(ReadFile(path)) : std::vector<std::string>{};
  }
  // Log lines written since the test began: "source | topic | text".
  std::vector<std::string> LogLines() const {
    std::vector<std::string> out;
    for (const std::string& line : Lines(AllLogText().substr(log_mark_))) {
      // Whatever the logger writes before the source is cut off, leaving "ZIReze | topic | text".
      const size_t at = line.find("ZIReze | ");
      if (at != std::string::npos) out.push_back(line.substr(at));
    }
    return out;
  }
  std::string Attach(const std::string& name) const {
    return name + " VMSSetGlobal 7 ADMIN 管理员 青禾驾驶培训考场 xp=";
  }

  TempDir root_;
  size_t log_mark_ = 0;
  std::unique_ptr<ClientObject> client_;
};

TEST(ModuleHandleText, AtLeastEightUpperCaseDigits) {
  // Handles print as upper-case hex padded to eight digits, and longer ones keep every digit:
  // 0xabc becomes 00000ABC, while 0x7f12345678ab keeps all twelve.
  EXPECT_EQ(HandleText(nullptr), "00000000");
  EXPECT_EQ(HandleText(reinterpret_cast<void*>(0xabc)), "00000ABC");
  EXPECT_EQ(HandleText(reinterpret_cast<void*>(0x7f12345678ab)), "7F12345678AB");
}

TEST_F(ModuleHostTest, LoadAllAttachesTheListedLibrariesAndLogsEachLoad) {
  Install("VMSCarPlan.so");
  Install("VMSRegister.so");
  WriteFile(root_ / "model" / "Broken.so", "not a library");
  // The empty entry, the missing file and the non-library each fail or are skipped without
  // stopping the entries after them.
  List({"VMSCarPlan.so", "", "Missing.so", "Broken.so", "VMSRegister.so"});
  int breaths = 0;
  TModuleHost host(client_->Record(), [&] { ++breaths; });
  host.LoadAll();

  EXPECT_EQ(breaths, 5) << "the interface breathes before every entry, empty ones too";
  EXPECT_EQ(Journal(), (std::vector<std::string>{Attach("VMSCarPlan.so"), Attach("VMSRegister.so")}));
  const auto log = LogLines();
  // Six lines: two successful loads, and for Missing.so and Broken.so one zero-handle line each,
  // followed by the loader's reason.
  ASSERT_EQ(log.size(), 6u) << testing::PrintToString(log);
  EXPECT_TRUE(log[0].starts_with("ZIReze | LoadDll | LoadLibrary 0x")) << log[0];
  EXPECT_TRUE(log[0].ends_with(" " + Model() + "VMSCarPlan.so")) << log[0];
  // A successful load logs its real handle, not zero.
  EXPECT_NE(log[0], "ZIReze | LoadDll | LoadLibrary 0x00000000 " + Model() + "VMSCarPlan.so");
  EXPECT_EQ(log[1], "ZIReze | LoadDll | LoadLibrary 0x00000000 " + Model() + "Missing.so");
  EXPECT_TRUE(log[2].starts_with("ZIReze | LoadDll | dlopen: ")) << "the loader's reason beside it";
  EXPECT_EQ(log[3], "ZIReze | LoadDll | LoadLibrary 0x00000000 " + Model() + "Broken.so");
  EXPECT_TRUE(log[5].ends_with(" " + Model() + "VMSRegister.so")) << log[5];
  EXPECT_EQ(host.LoadedLibraries(),
            (std::map<std::string, int>{{"VMSCarPlan.so", 1}, {"VMSRegister.so", 1}}));
  host.UnloadAll();
}

TEST_F(ModuleHostTest, BroadcastGoesInListOrderAndFalseStopsIt) {
  Install("A.so");
  // DoMessage=0 makes B return false, which stops the broadcast before C.
  Install("B.so", "DoMessage=0");
  Install("C.so");
  List({"A.so", "B.so", "C.so"});
  TModuleHost host(client_->Record());
  host.LoadAll();
  host.BroadcastMessage({Variant::Text("考场通知"), Variant::Int32(3)});
  host.BroadcastMessage({Variant::Text("第二条")});

  const auto journal = Journal();
  // Three attach lines, then A and B for each of the two pushes: 3 + 2 + 2 = 7.
  ASSERT_EQ(journal.size(), 7u);
  EXPECT_EQ(journal[3], "A.so DoMessage '考场通知' 3");
  EXPECT_EQ(journal[4], "B.so DoMessage '考场通知' 3");
  EXPECT_EQ(journal[5], "A.so DoMessage '第二条'");
  EXPECT_EQ(journal[6], "B.so DoMessage '第二条'") << "C never sees what B keeps";
  host.UnloadAll();
}

TEST_F(ModuleHostTest, PushedValuesKeepTheirTypes) {
  Install("A.so");
  List({"A.so"});
  TModuleHost host(client_->Record());
  host.LoadAll();
  // One push holds a value of each kind; the sample module prints each in its own form.
  host.BroadcastMessage({Variant::Int16(-2), Variant::Bool(true), Variant::Bool(false),
                         Variant::Double(2.5), Variant::CurrencyRaw(123456), Variant::Null(),
                         Variant::Empty(), Variant::Byte(200), Variant::UInt32(4000000000u),
                         Variant::VariantArray({Variant::Text("车"), Variant::Int32(5)}),
                         Variant::ByteArray("AB"), Variant::Ref(Variant::Int32(9))});
  host.BroadcastMessage({});
  const auto journal = Journal();
  ASSERT_EQ(journal.size(), 3u);
  // Currency arrives as raw units over 10000, the byte array as its byte values (A is 65, B is
  // 66), and the reference as the value it refers to.
  EXPECT_EQ(journal[1],
            "A.so DoMessage -2 true false 2.5 123456/10000 null empty 200 4000000000 ['车',5] "
            "[65,66] 9");
  EXPECT_EQ(journal[2], "A.so DoMessage") << "a push without values";
  host.UnloadAll();
}

TEST_F(ModuleHostTest, ExceptionsOfModulesAreLoggedAndTheHostGoesOn) {
  // Each copy throws from a different entry point. D is not listed and is reached only through
  // ShowModule.
  Install("A.so", "Throw=VMSSetGlobal");
  Install("B.so", "Throw=DoMessage");
  Install("C.so", "Throw=VMSFreeGlobal");
  Install("D.so", "Throw=ShowForm");
  List({"A.so", "B.so", "C.so"});
  TModuleHost host(client_->Record());
  host.LoadAll();
  host.BroadcastMessage({Variant::Int32(1)});
  host.ShowModule("D", 246);
  host.UnloadAll();

  const auto journal = Journal();
  // Three DoMessage lines, from A, B and C, show that the broadcast went on after B threw, unlike
  // after a false return.
  EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                          [](const std::string& l) { return l.find("DoMessage") != std::string::npos; }),
            3) << "the broadcast went past B's exception";
  std::vector<std::string> failures;
  for (const std::string& line : LogLines())
    if (line.ends_with("sample module failure")) failures.push_back(line);
  // Each exception is logged under the host step that called in (load, push, show, free), in the
  // order these happened.
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "ZIReze | LoadDll | sample module failure",
                          "ZIReze | OnReceiveDLL | sample module failure",
                          "ZIReze | ShowForm | sample module failure",
                          "ZIReze | FreeLibrary | sample module failure",
                      }));
  EXPECT_TRUE(host.LoadedLibraries().count("C.so") == 0) << "freed in spite of the exception";
}

TEST_F(ModuleHostTest, UnloadGoesInReverseOrderAndASharedLibraryIsDetachedTwice) {
  Install("A.so");
  Install("B.so");
  // A.so is listed twice, so it is attached twice and counted 2.
  List({"A.so", "B.so", "A.so"});
  TModuleHost host(client_->Record());
  host.LoadAll();
  EXPECT_EQ(host.LoadedLibraries(), (std::map<std::string, int>{{"A.so", 2}, {"B.so", 1}}));
  host.UnloadAll();

  // Unloading walks the list backwards: the second A, then B, then the first A.
  EXPECT_EQ(Journal(), (std::vector<std::string>{Attach("A.so"), Attach("B.so"), Attach("A.so"),
                                                 "A.so VMSFreeGlobal", "B.so VMSFreeGlobal",
                                                 "A.so VMSFreeGlobal"}));
  std::vector<std::string> frees;
  for (const std::string& line : LogLines())
    if (line.starts_with("ZIReze | FreeDll | FreeLibrary 0x")) frees.push_back(line);
  ASSERT_EQ(frees.size(), 3u);
  EXPECT_TRUE(frees[0].ends_with(" " + Model() + "A.so"));
  EXPECT_TRUE(frees[1].ends_with(" " + Model() + "B.so"));
  EXPECT_TRUE(frees[2].ends_with(" " + Model() + "A.so"));
  // The first 40 characters are the 33-character prefix plus seven handle digits, and they match
  // for the two frees of A.
  EXPECT_EQ(frees[0].substr(0, 40), frees[2].substr(0, 40)) << "the same handle twice";
  EXPECT_TRUE(host.LoadedLibraries().empty());
  for (const char* name : {"A.so", "B.so"})
    EXPECT_EQ(dlopen((Model() + name).c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr)
        << name << " is really gone";
}

TEST_F(ModuleHostTest, ButtonsLoadTheirLibraryEvenWithoutAList) {
  Install("VMSRegister.so");
  std::filesystem::copy_file(KX_BARE_MODULE, root_ / "model" / "VMSCarManage.so");
  TModuleHost host(client_->Record());
  host.LoadAll();  // no Host.cfg: nothing listed
  EXPECT_TRUE(host.LoadedLibraries().empty());
  // ShowModule loads the library named after the module plus .so on demand.
  host.ShowModule("VMSRegister", 245);
  host.ShowModule("VMSCarManage", 247);  // no ShowForm
  host.ShowModule("VMSICCardMgr", 250);  // no library
  EXPECT_EQ(Journal(), (std::vector<std::string>{"VMSRegister.so ShowForm 245"}))
      << "shown without having been attached";
  host.UnloadAll();
  // UnloadAll detaches only listed libraries; one loaded by a button stays loaded.
  EXPECT_EQ(host.LoadedLibraries().count("VMSRegister.so"), 1u) << "not listed: never detached";
}

TEST_F(ModuleHostTest, ABroadcastLoadsAListedLibraryThatIsNotLoadedYet) {
  Install("A.so");
  std::filesystem::copy_file(KX_BARE_MODULE, root_ / "model" / "Bare.so");
  List({"Bare.so", "A.so"});
  TModuleHost host(client_->Record());
  // No LoadAll: the broadcast loads the listed libraries itself, and only A records the push.
  host.BroadcastMessage({Variant::Int32(4)});
  EXPECT_EQ(Journal(), (std::vector<std::string>{"A.so DoMessage 4"}));
  host.UnloadAll();
  // UnloadAll still frees A, although the broadcast is what loaded it.
  EXPECT_EQ(Journal().back(), "A.so VMSFreeGlobal");
}

TEST_F(ModuleHostTest, ALibraryThatFailedIsTriedOncePerRunAndAgainOnlyByItsButton) {
  Install("A.so");
  List({"VMSCarPlan.so", "A.so"});
  TModuleHost host(client_->Record());
  host.LoadAll();
  for (int i = 1; i <= 3; ++i) host.BroadcastMessage({Variant::Int32(i)});
  const std::string failed = "ZIReze | LoadDll | LoadLibrary 0x00000000 " + Model() + "VMSCarPlan.so";
  auto count = [&](const std::string& line) {
    const auto log = LogLines();
    return std::count(log.begin(), log.end(), line);
  };
  EXPECT_EQ(count(failed), 1) << testing::PrintToString(LogLines());
  // The failed load and its reason, plus A's load: three lines across three broadcasts.
  EXPECT_EQ(LogLines().size(), 3u) << "the failure and its reason once, A's load once";
  // A's attach plus the three pushes.
  EXPECT_EQ(Journal().size(), 4u) << "A still receives every push";

  // The module's button tries again; once the library is there it loads and
  // takes the pushes from then on.
  host.ShowModule("VMSCarPlan", 244);
  // The button's retry is logged again, although the broadcasts no longer retry.
  EXPECT_EQ(count(failed), 2);
  Install("VMSCarPlan.so");
  host.ShowModule("VMSCarPlan", 244);
  host.BroadcastMessage({Variant::Int32(4)});
  EXPECT_EQ(Journal().back(), "A.so DoMessage 4");
  // Once loaded, VMSCarPlan.so takes pushes in its list place, ahead of A.
  EXPECT_EQ(Journal()[Journal().size() - 2], "VMSCarPlan.so DoMessage 4");
  host.UnloadAll();
}

}  // namespace
}  // namespace kx
