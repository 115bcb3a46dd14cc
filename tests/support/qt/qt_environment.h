// The environment in which Qt and Qt WebEngine start in tests and benchmarks:
// the offscreen platform, Chromium's sandbox off, WebEngine's settings dump
// quiet and a private runtime folder, each unless already set. Call before
// the QApplication is created.
#pragma once

namespace kx::test {

void PrepareQtEnvironment();

}  // namespace kx::test
