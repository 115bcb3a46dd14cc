// Damaged answers of a hostile or broken server, as scripts for the
// scriptable peer: the table that the transport's users (the board's steps,
// the announcement thread, the site client's connection) are run against.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/script_peer.h"

namespace kx::test {

struct DamagedAnswer {
  std::string name;
  // The peer's answer to one request; `link` is the peer's own link id.
  std::function<PeerScript(const LinkId& link)> script;
  // The answer drops the connection (or leaves it out of step).
  bool drops_connection = false;
};

// A frame written byte by byte: any type, any announced body length, and
// `body` as it goes on the wire (already in compressed form, or not).
std::string RawFrame(const LinkId& link, int32_t type, int64_t announced_length,
                     std::string_view body);

// A compressed body whose first four bytes announce `announced` uncompressed
// bytes, followed by the zlib stream of `actual`.
std::string LyingBody(uint32_t announced, std::string_view actual);

const std::vector<DamagedAnswer>& DamagedAnswers();

}  // namespace kx::test
