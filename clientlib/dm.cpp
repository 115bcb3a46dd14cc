/*
 * Implements TDM, which on construction points both server connections at the configured host and
 * fixed port, and on destruction frees them and clears DM if it points here. Server-time requests
 * run under the remote-call lock. Web addresses go to a replaceable opener, and the program
 * version is one shared text behind its own mutex.
 */
#include "clientlib/dm.h"

#include "clientlib/date_time.h"

#include <filesystem>
#include <mutex>

#include "clientlib/global_context.h"
#include "clientlib/log.h"
#include "clientlib/settings.h"
#include "clientlib/text_codec.h"
#include "clientlib/variant.h"
#include "clientlib/wire.h"
#include "platform/machine_identity.h"
#include "platform/process_start.h"
#include "platform/program_path.h"

#ifndef KX_FILE_VERSION
#define KX_FILE_VERSION ""
#endif

namespace kx {
namespace {

constexpr int32_t kApplicationPort = 4001;

std::mutex g_version_mutex;
// This is a function-local static, so it is built on first use; every read and write goes through
// g_version_mutex.
std::string& VersionStorage() {
  static std::string version = KX_FILE_VERSION;
  return version;
}


}  // namespace

TSystemTime DateTimeToSystemTime(double date_time) {
  Variant::DateParts p = Variant::DateTime(date_time).AsDateParts();
  TSystemTime t;
  t.wYear = static_cast<uint16_t>(p.year);
  t.wMonth = static_cast<uint16_t>(p.month);
  t.wDay = static_cast<uint16_t>(p.day);
  t.wHour = static_cast<uint16_t>(p.hour);
  t.wMinute = static_cast<uint16_t>(p.minute);
  t.wSecond = static_cast<uint16_t>(p.second);
  t.wMilliseconds = static_cast<uint16_t>(p.millisecond);
  // The date parts carry no weekday, so it is worked out from the day number of the same date.
  t.wDayOfWeek = static_cast<uint16_t>(DayOfWeek(DaysFromCivil(p.year, p.month, p.day)));
  return t;
}

TDM::TDM() { DataModuleCreate(); }

TDM::~TDM() {
  DataModuleDestroy();
  if (DM == this) DM = nullptr;  // remote calls must not reach a freed module
}

void TDM::DataModuleCreate() {
  const std::string host = ConfiguredServerAddress();
  MainConnection = std::make_unique<TAppServer>();
  MainConnection->Host = host;
  MainConnection->Port = kApplicationPort;
  DispatchConnection = std::make_unique<TAppServer>();
  DispatchConnection->Host = host;
  DispatchConnection->Port = kApplicationPort;
}

void TDM::DataModuleDestroy() {
  MainConnection.reset();
  DispatchConnection.reset();
}

std::string TDM::ComputerName() const { return platform::ComputerName(); }

std::string TDM::LocalIP() const { return platform::LocalIpAddress(); }

std::string TDM::MacText() const { return platform::MacText(); }

double TDM::ServerTime() {
  // With no connection the answer is day 0, which is 1899-12-30 00:00.
  if (!MainConnection) return 0;
  // The remote-call lock keeps another thread's call from taking this reply.
  std::lock_guard lock(RemoteCallLock());
  MainConnection->Call({Variant::Int32(kCmdServerTime)});
  // Call and ReadValue stay under one lock so the value read is the reply to this call.
  return MainConnection->ReadValue().DateValue();
}

void TDM::ServerSystemTime(TSystemTime& record) {
  try {
    if (!MainConnection || !MainConnection->Connected()) return;
    std::lock_guard lock(RemoteCallLock());
    MainConnection->Call({Variant::Int32(kCmdServerTime)});
    record = DateTimeToSystemTime(MainConnection->ReadValue().DateValue());
  } catch (const std::exception&) {
    // The keep-alive only wants to know whether the server answers.
  }
}

void TDM::HourglassCursor() {
  // Only one hold is kept however often this is called, so a single DefaultCursor ends it.
  if (!hourglass_) hourglass_.emplace();
}

void TDM::DefaultCursor() { hourglass_.reset(); }

bool TDM::OpenWebAddress(std::string_view address) {
  const std::string trimmed = Trim(address);
  // The match ignores case and may fall anywhere, so "Https:x" passes while "ftp:x" is refused.
  if (AsciiUpper(trimmed).find("HTTP") == std::string::npos) return false;
  if (url_opener_)
    url_opener_(trimmed);
  else
    DefaultUrlOpener(trimmed);
  return true;
}

void TDM::DefaultUrlOpener(const std::string& address) {
  platform::ProcessOptions options;
  options.search_path = true;
  std::string error;
  // A start failure is only logged; OpenWebAddress still answers true.
  if (!platform::StartProcess("xdg-open", {address}, options, &error))
    WriteLog(nullptr, "UnitDM", "OpenWebAddress", "xdg-open cannot be started: " + error);
}

bool TDM::TextToStream(std::string_view text, std::stringstream& stream) {
  try {
    // str empties the buffer and clear resets flags left by earlier use, so fail reflects only
    // this write.
    stream.str(std::string());
    stream.clear();
    stream.write(text.data(), static_cast<std::streamsize>(text.size()));
    return !stream.fail();
  } catch (const std::exception&) {
    return false;
  }
}

std::string TDM::FileVersionText(std::string_view file_name) {
  if (!file_name.empty()) {
    std::error_code ec;
    const std::string own = platform::ProgramPath();
    // equivalent compares the files rather than the spellings, so another path to the program
    // still matches; a missing file sets ec and gives empty text.
    if (own.empty() || !std::filesystem::equivalent(std::filesystem::path(file_name), own, ec) ||
        ec)
      return {};
  }
  return ProgramVersion();
}

void TDM::SetProgramVersion(std::string version) {
  std::lock_guard lock(g_version_mutex);
  VersionStorage() = std::move(version);
}

std::string TDM::ProgramVersion() {
  std::lock_guard lock(g_version_mutex);
  // The value is returned as a copy made under the lock.
  return VersionStorage();
}

}  // namespace kx
