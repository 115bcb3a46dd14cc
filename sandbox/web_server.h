// The platform's web servers as the sandbox plays them, each an HTTP listener
// with its routes:
//
// Web side (port 8080 of the listen address), plain HTTP:
//   GET /dl/pc/<program>/update.txt   the program's update descriptor from the
//                                     database (404 when none is published)
//
// Update server (port 8028 of the listen address):
//   GET|HEAD /<path>                  a published file (product file, installer):
//                                     HEAD answers its Content-Length, a GET with
//                                     "Range: bytes=F-L" answers 206 with
//                                     Content-Range; the faults of the file apply
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sandbox/http_listener.h"

namespace kx::sandbox {

class Database;
class UpdateFiles;

// Adds the web side's routes to a listener.
void AddWebRoutes(HttpListener& web, Database& db);
// Adds the update server's routes to a listener.
void AddUpdateRoutes(HttpListener& update, UpdateFiles& files);

struct RequestedRange {
  int64_t first = 0;
  int64_t last = 0;  // inclusive, already cut to the file
};
// The one range of a "Range" value for a file of `size` bytes: "bytes=F-L",
// "bytes=F-" or "bytes=-N", L cut to size - 1. Nothing when the value is not
// a single byte range (the whole file is then served); `unsatisfiable` is set
// when it is one that lies beyond the file.
std::optional<RequestedRange> ParseRange(const std::string& value, int64_t size,
                                         bool& unsatisfiable);

}  // namespace kx::sandbox
