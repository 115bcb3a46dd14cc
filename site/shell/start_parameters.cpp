/*
 * Copies argv[1..] into strings, with null entries as empty text, and turns both start forms into
 * the same [user, password] pair.
 */
#include "site/shell/start_parameters.h"

#include <optional>

#include "platform/secret_scrub.h"

namespace kx {

std::vector<std::string> TakeStartParameters(int argc, char** argv) {
  std::vector<std::string> params;
  for (int i = 1; i < argc; ++i) params.emplace_back(argv[i] ? argv[i] : "");
  // The variable is taken whatever the number of parameters.
  const std::optional<std::string> handed_over = platform::TakeEnvironmentSecret(kPasswordVariable);
  // Two parameters: the second is the password, and it is scrubbed from argv. One parameter plus
  // the variable: the variable's value is appended.
  if (params.size() == 2) {
    platform::ScrubArgument(argc, argv, 2);
  } else if (params.size() == 1 && handed_over) {
    params.push_back(*handed_over);
  }
  return params;
}

// The user goes in the arguments and the password in a NAME=VALUE environment entry, which is the
// one-parameter form TakeStartParameters reads back.
RestartHandOver BuildRestartHandOver(const std::string& user, const std::string& password) {
  return {{user}, {std::string(kPasswordVariable) + "=" + password}};
}

}  // namespace kx
