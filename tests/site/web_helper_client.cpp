// A site client in miniature for the web helper's tests: starts the chat
// companion through TWebHelper, prints the companion's process id, then runs
// until it is killed.
#include <QCoreApplication>
#include <cstdio>

#include "site/web/web_helper.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc > 1) kx::web::TWebHelper::SetCompanionFolder(argv[1]);
  kx::web::TWebHelper helper({});
  if (!helper.Launch(0, "greeting")) return 1;
  std::printf("%d\n", int(helper.CompanionPid()));
  std::fflush(stdout);
  return app.exec();
}
