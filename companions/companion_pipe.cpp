#include "companions/companion_pipe.h"

#include <cstdio>

namespace kx::companion {

bool CompanionPipe::Open() {
  std::string error;
  const std::string path = platform::LocalPipePath("kestrix/chat", &error);
  if (path.empty() || !pipe_.Connect(path, &error)) {
    std::fprintf(stderr, "no site client: %s\n", error.c_str());
    return false;
  }
  // The site client writes the greeting in one write right after the
  // connection.
  const auto greeting = pipe_.Read(64 * 1024);
  if (!greeting) {
    std::fprintf(stderr, "the site client sent no greeting\n");
    return false;
  }
  greeting_ = QString::fromStdString(*greeting);
  notifier_ = std::make_unique<QSocketNotifier>(pipe_.Fd(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    // The site client sends nothing after the greeting: readable means closed.
    if (!pipe_.Read(4096)) {
      notifier_->setEnabled(false);
      emit Closed();
    }
  });
  return true;
}

void CompanionPipe::Send(const QString& message) { pipe_.Write(message.toStdString()); }

}  // namespace kx::companion
