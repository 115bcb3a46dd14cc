#include "platform/secret_scrub.h"

#include <cstdlib>
#include <cstring>

extern char** environ;

namespace kx::platform {

void ScrubArgument(int argc, char** argv, int index) {
  if (!argv || index < 1 || index >= argc || !argv[index]) return;
  // explicit_bzero: the write is never dropped as a dead store. The closing
  // NUL stays, so the kernel still sees the argument area as ending there.
  explicit_bzero(argv[index], std::strlen(argv[index]));
}

std::optional<std::string> TakeEnvironmentSecret(const char* name) {
  const size_t name_length = std::strlen(name);
  std::optional<std::string> value;
  // Every entry of that name: a hand-made environment may hold it twice.
  for (char** entry = environ; entry && *entry; ++entry) {
    char* text = *entry;
    if (std::strncmp(text, name, name_length) != 0 || text[name_length] != '=') continue;
    char* v = text + name_length + 1;
    if (!value) value = std::string(v);
    explicit_bzero(v, std::strlen(v));
  }
  if (value) unsetenv(name);
  return value;
}

}  // namespace kx::platform
