// The entries the program exports: present in the executable's dynamic
// symbol table, and what VMSSetGlobal / VMSFreeGlobal do.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "clientlib/dm.h"
#include "site/shell/exports.h"

namespace kx {
namespace {

TEST(SiteExports, TheProgramExportsItsSixEntries) {
  // nm lists the program's defined dynamic symbols with the name as the last field of each line;
  // its error output is discarded, so a failed run yields no names and every check fails.
  const std::string command = "nm -D --defined-only '" KX_SITE_PROGRAM "' 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    // When a line has no space, rfind gives npos, and npos + 1 wraps to 0, taking the whole line.
    names.insert(l.substr(l.rfind(' ') + 1));
  }
  pclose(p);
  for (const char* entry : {"SetGlobal", "FreeGlobal", "VMSvrSetGlobal", "VMSvrFreeGlobal",
                            "VMSSetGlobal", "VMSFreeGlobal"})
    EXPECT_TRUE(names.count(entry)) << entry;
}

TEST(SiteExports, AdoptingAndDroppingAHostsClientObject) {
  TDM host_dm;
  int main_window = 0;
  TClientObject client{};
  client.MainWindow = &main_window;
  client.DataModule = &host_dm;
  // Adopting the host's object points the globals DM and ApplicationWindowHandle at the host's
  // data module and main window; freeing sets both to null.
  VMSSetGlobal(&client);
  EXPECT_EQ(DM, &host_dm);
  EXPECT_EQ(ApplicationWindowHandle, &main_window);
  VMSFreeGlobal();
  EXPECT_EQ(DM, nullptr);
  EXPECT_EQ(ApplicationWindowHandle, nullptr);
  VMSSetGlobal(nullptr);  // nothing to adopt
  EXPECT_EQ(DM, nullptr);
}

}  // namespace
}  // namespace kx
