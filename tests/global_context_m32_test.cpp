// The context record must have the same bytes in a 32-bit host and module:
// compiles the header's layout checks (size 312, the fixed offsets) for a
// 32-bit target. Skipped where no 32-bit compiler set-up is installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace kx {
namespace {

using test::TempDir;
using test::WriteFile;

std::string Compiler() {
  const char* cxx = std::getenv("CXX");
  return cxx && *cxx ? cxx : "g++";
}

// Compiles `source` for a 32-bit target; true when it compiled.
bool Compile32(const TempDir& dir, const std::string& source) {
  WriteFile(dir / "check.cpp", source);
  std::string cmd = Compiler() + " -m32 -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I '" +
                    std::string(KX_SOURCE_DIR) + "' '" + (dir / "check.cpp").string() + "' 2>'" +
                    (dir / "errors.txt").string() + "'";
  return std::system(cmd.c_str()) == 0;
}

TEST(GlobalContextRecord, LayoutOnA32BitTarget) {
  TempDir dir;
  if (!Compile32(dir, "#include <atomic>\n#include <mutex>\n#include <string>\nint x;\n"))
    GTEST_SKIP() << "no 32-bit compilation here: " << test::ReadFile(dir / "errors.txt");
  // The check is live: a 32-bit target really has 4-byte pointers.
  EXPECT_FALSE(Compile32(dir, "static_assert(sizeof(void*) == 8);\n"));
  EXPECT_TRUE(Compile32(dir,
                        "#include \"clientlib/global_context.h\"\n"
                        "static_assert(sizeof(void*) == 4);\n"
                        "static_assert(sizeof(kx::TGlobalContext) == 312);\n"))
      << test::ReadFile(dir / "errors.txt");
}

}  // namespace
}  // namespace kx
