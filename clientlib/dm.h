// TDM: the data module each program creates at start-up (the global DM). It
// owns the connection to the application server and the one to the dispatch
// server, tells who this machine is at login, and carries the small
// server-time and desktop operations of the site client.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "clientlib/app_server.h"
#include "clientlib/hourglass.h"

namespace kx {

// Broken-down date and time (Sunday = 0 in wDayOfWeek).
struct TSystemTime {
  uint16_t wYear = 0;
  uint16_t wMonth = 0;
  uint16_t wDayOfWeek = 0;
  uint16_t wDay = 0;
  uint16_t wHour = 0;
  uint16_t wMinute = 0;
  uint16_t wSecond = 0;
  uint16_t wMilliseconds = 0;
  bool operator==(const TSystemTime&) const = default;
};

// A date-time value (days since 1899-12-30) as a record. Throws EVariantError
// for a value outside the calendar.
TSystemTime DateTimeToSystemTime(double date_time);

class TDM {
 public:
  // Opens an address with the desktop's handler; gets the trimmed address.
  using UrlOpener = std::function<void(const std::string& address)>;

  // Runs DataModuleCreate.
  TDM();
  // Runs DataModuleDestroy.
  ~TDM();
  TDM(const TDM&) = delete;
  TDM& operator=(const TDM&) = delete;

  // Both connections on port 4001 with the configured server address
  // (Host.cfg Host/IP); nothing is connected.
  void DataModuleCreate();
  // Frees both connections, closing their sockets.
  void DataModuleDestroy();

  std::unique_ptr<TAppServer> MainConnection;
  std::unique_ptr<TAppServer> DispatchConnection;

  // Machine identity sent at login.
  std::string ComputerName() const;
  std::string LocalIP() const;
  std::string MacText() const;

  // Logs in over the main connection with command 16 (see login.h). Does
  // nothing while the main connection is down; `Status` then keeps its value.
  // "登录成功" in `Status` means success, and the sixteen login values have
  // been stored in the global context.
  void Login(const std::string& UserName, const std::string& Password, std::string& Status,
             const std::string& Extra, const std::string& Danwei);

  // Command 13 on the main connection, sent even while it is down; an empty
  // answer is 0 (1899-12-30 00:00). Errors reach the caller.
  double ServerTime();
  // Command 13 only while the main connection is up: the server's time into
  // `record`. Any failure leaves `record` as it was.
  void ServerSystemTime(TSystemTime& record);

  // Shows the hourglass (clientlib/hourglass.h) until DefaultCursor.
  void HourglassCursor();
  void DefaultCursor();

  // Opens the trimmed address when "HTTP" occurs in it in any case, and
  // answers true; answers false otherwise without opening anything.
  bool OpenWebAddress(std::string_view address);
  // The opener used by OpenWebAddress (DefaultUrlOpener unless replaced).
  void SetUrlOpener(UrlOpener opener) { url_opener_ = std::move(opener); }
  // Starts xdg-open with the address as its one argument (no shell) and does
  // not wait for it.
  static void DefaultUrlOpener(const std::string& address);

  // Empties `stream` and writes the text's bytes into it. False when a write
  // fails.
  static bool TextToStream(std::string_view text, std::stringstream& stream);

  // The file version "major.minor.release.build" of the running program for
  // an empty name or the program's own path; empty for any other file (files
  // carry no version information on this platform).
  static std::string FileVersionText(std::string_view file_name);
  // The version compiled into the program. Programs set it at start-up; the
  // default is KX_FILE_VERSION when the library was built with it, else empty.
  static void SetProgramVersion(std::string version);
  static std::string ProgramVersion();

 private:
  UrlOpener url_opener_;
  std::optional<Hourglass> hourglass_;
};

}  // namespace kx
