/*
 * Finds an enterprise's application server through dispatch servers and logs the data module's
 * main connection in there. ServerLookup is the single request–reply exchange that the other paths
 * share. TLoginThread runs it on its own thread and connection, publishing the answer under a
 * mutex; ResolveServer starts up to two such threads and polls them. TDM::Login sends the login
 * request and reads the status plus sixteen values. LookUpServer and ConnectAndLogin do the same
 * steps synchronously and report the failing step in a LoginOutcome.
 */
#include "clientlib/login.h"

#include <chrono>
#include <memory>

#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/log.h"
#include "clientlib/settings.h"
#include "clientlib/text_codec.h"
#include "clientlib/wire.h"
#include "platform/online_state.h"

namespace kx {
namespace {

// Poll interval of ResolveServer's wait, so an answer is noticed at most about 100 ms after it is
// stored.
constexpr auto kLookupPoll = std::chrono::milliseconds(100);

bool HasAnswer(const TLoginThread& t) {
  return !t.FoundHost().AsString().empty() || t.FoundPort().AsInt() != 0;
}

bool TakeAnswer(const TLoginThread* t, std::string& host, int32_t& port) {
  if (!t) return false;
  std::string h = t->FoundHost().AsString();
  int32_t p = t->FoundPort().AsInt();
  if (h.empty() || p <= 0) return false;
  host = std::move(h);
  port = p;
  return true;
}

// Login values 5, 8 and 10-14 are integers, the others texts.
LoginValues ReadLoginValues(TAppServer& connection) {
  Variant v[16];
  for (Variant& value : v) value = connection.ReadValue();
  LoginValues out;
  out.Value1 = v[0].AsString();
  out.Value2 = v[1].AsString();
  out.Value3 = v[2].AsString();
  out.Value4 = v[3].AsString();
  out.Value5 = v[4].AsInt();
  out.Value6 = v[5].AsString();
  if (!v[6].IsArray()) out.Value7 = v[6].AsString();  // not used: never a reason to fail
  out.Value8 = v[7].AsInt();
  out.Value9 = v[8].AsString();
  out.Value10 = v[9].AsInt();
  out.Value11 = v[10].AsInt();
  out.Value12 = v[11].AsInt();
  out.Value13 = v[12].AsInt();
  out.Value14 = v[13].AsInt();
  out.Value15 = v[14].AsString();
  out.Value16 = v[15].AsString();
  return out;
}

}  // namespace

void ServerLookup(TAppServer& connection, std::string_view enterprise, Variant& host,
                  Variant& port) {
  // The object returned by Lock() is kept alive across the call and both reads.
  auto exchange = connection.Lock();
  connection.Call({Variant::Int32(kCmdServerLookup), Variant::Text(enterprise)});
  // The reply is read as host then port, as the server sent them, without conversion.
  host = connection.ReadValue();
  port = connection.ReadValue();
}

// --- TLoginThread ---------------------------------------------------------------

TLoginThread::TLoginThread(std::string host, int32_t port, std::string enterprise, int32_t mode)
    : host_(std::move(host)), port_(port), enterprise_(std::move(enterprise)), mode_(mode) {}

// Joining here keeps the thread from running after the object its lambda captured is gone.
TLoginThread::~TLoginThread() { WaitFor(); }

void TLoginThread::Start() {
  // A second Start while running or after finishing does nothing, so a lookup never runs twice.
  if (thread_.joinable() || finished_) return;
  thread_ = std::thread([this] { Execute(); });
}

void TLoginThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

Variant TLoginThread::FoundHost() const {
  std::lock_guard lock(mutex_);
  return found_host_;
}

Variant TLoginThread::FoundPort() const {
  std::lock_guard lock(mutex_);
  return found_port_;
}

void TLoginThread::SetAnswer(Variant host, Variant port) {
  std::lock_guard lock(mutex_);
  found_host_ = std::move(host);
  found_port_ = std::move(port);
}

std::string TLoginThread::ConnectHost(std::string_view host) {
  size_t colon = host.find(':');
  if (colon != std::string_view::npos && colon >= 1) return std::string(host.substr(0, colon));
  return std::string(host);
}

void TLoginThread::Execute() {
  // Pollers see no answer until the lookup ends; a mode other than 0 keeps this empty answer and
  // only finishes.
  SetAnswer(Variant::Text(""), Variant::Int32(0));
  if (mode_ == 0) {
    TAppServer server;
    server.Host = ConnectHost(host_);
    server.Port = port_;
    try {
      server.Open();
      if (server.Connected()) {
        try {
          Variant host, port;
          ServerLookup(server, enterprise_, host, port);
          // Taken as text and integer here, so that an answer of another type
          // counts as a failed lookup instead of failing the caller.
          SetAnswer(Variant::Text(host.AsString()), Variant::Int32(port.AsInt()));
        } catch (const std::exception&) {
          SetAnswer(Variant::Text("0.0.0.0"), Variant::Int32(0));
        }
        server.Close();
      } else {
        SetAnswer(Variant::Text("0.0.0.0"), Variant::Int32(0));
      }
    } catch (const std::exception&) {
      SetAnswer(Variant::Text("0.0.0.0"), Variant::Int32(0));
    }
  }
  // Set after the last SetAnswer, so a poller that sees Finished also reads the final answer.
  finished_ = true;
}

// --- ResolveServer --------------------------------------------------------------

bool ResolveServer(std::string_view enterprise, std::string& host, int32_t& port,
                   int32_t port_group) {
  const std::string primary_host = HostForPortGroup(port_group, "IP");
  const std::string secondary_host = HostForPortGroup(port_group, "IP1");
  // Checked before host and port are cleared, so an offline machine leaves the caller's values as
  // they were.
  if (!platform::IsOnline({primary_host, secondary_host})) return false;
  host.clear();
  port = 0;
  if (primary_host.empty() && secondary_host.empty()) return false;

  std::unique_ptr<TLoginThread> primary, secondary;
  if (!primary_host.empty()) {
    primary = std::make_unique<TLoginThread>(primary_host, port_group, std::string(enterprise));
    primary->Start();
  }
  if (!secondary_host.empty()) {
    secondary =
        std::make_unique<TLoginThread>(secondary_host, port_group, std::string(enterprise));
    secondary->Start();
  }

  // The first answer of either ends the wait. The wait also ends when every
  // lookup has finished without one (a dispatch server that answers an empty
  // host and port 0), which would otherwise never end.
  for (;;) {
    std::this_thread::sleep_for(kLookupPoll);
    bool answered = false, all_finished = true;
    for (const TLoginThread* t : {primary.get(), secondary.get()}) {
      if (!t) continue;
      if (HasAnswer(*t)) answered = true;
      if (!t->Finished()) all_finished = false;
    }
    if (answered || all_finished) break;
  }

  // Short-circuit: the secondary's answer is taken only when the primary has no usable one.
  bool found = TakeAnswer(primary.get(), host, port) || TakeAnswer(secondary.get(), host, port);
  // The threads are freed (joined) only after they have finished.
  primary.reset();
  secondary.reset();
  return found;
}

// --- Login ------------------------------------------------------------------------

void TDM::Login(const std::string& UserName, const std::string& Password, std::string& Status,
                const std::string& Extra, const std::string& Danwei) {
  // Under the remote-call lock: a call of another thread must not take this
  // reply, nor this login the reply of that call.
  std::lock_guard lock(RemoteCallLock());
  // Returns with Status unchanged; ConnectAndLogin then reports the empty status as "登录失败！".
  if (!MainConnection || !MainConnection->Connected()) return;
  TAppServer& connection = *MainConnection;
  // Gathered before the exchange starts, so none of this work happens while the reply is pending.
  const std::string computer = ComputerName();
  const std::string ip = LocalIP();
  const std::string mac = MacText();

  auto exchange = connection.Lock();
  // Argument order is the wire order: user, password, Danwei (the enterprise), computer, IP, an
  // empty text, MAC, Extra.
  connection.Call({Variant::Int32(kCmdLogin), Variant::Text(UserName), Variant::Text(Password),
                   Variant::Text(Danwei), Variant::Text(computer), Variant::Text(ip),
                   Variant::Text(""), Variant::Text(mac), Variant::Text(Extra)});
  Status = connection.ReadValue().AsString();
  if (Status != kLoginSucceeded) {
    // The sixteen values still follow a refusal and are read, so no unread reply is left for the
    // next exchange.
    for (int i = 0; i < 16; ++i) connection.ReadValue();
    return;
  }
  // All sixteen converted before any is stored: a bad value stores none.
  StoreLoginValues(ReadLoginValues(connection));
}

// --- LookUpServer and ConnectAndLogin ------------------------------------------------

LoginOutcome LookUpServer(TAppServer& dispatch, std::string_view dispatch_host,
                          std::string_view enterprise, int32_t dispatch_port) {
  LoginOutcome out;
  dispatch.Host = TLoginThread::ConnectHost(dispatch_host);
  dispatch.Port = dispatch_port;
  // An exception from Open is not caught here and reaches the caller.
  dispatch.Open();
  if (!dispatch.Connected()) {
    out.step = LoginOutcome::Step::kReachDispatch;
    out.error_code = dispatch.LastErrorCode();
    return out;
  }
  try {
    Variant found_host, found_port;
    ServerLookup(dispatch, enterprise, found_host, found_port);
    dispatch.Close();
    // Converted inside the try, so a host or port of a type that cannot be converted becomes a
    // kLookup failure.
    out.host = found_host.AsString();
    out.port = found_port.AsInt();
  } catch (const std::exception& e) {
    out.step = LoginOutcome::Step::kLookup;
    out.raised = true;
    // The error code is read before Close.
    out.error_code = dispatch.LastErrorCode();
    out.error = e.what();
    out.host.clear();
    out.port = 0;
    dispatch.Close();
  }
  return out;
}

LoginOutcome ConnectAndLogin(TDM& dm, std::string_view host, int32_t port, std::string_view user,
                             std::string_view password, std::string_view extra,
                             std::string_view enterprise) {
  LoginOutcome out;
  out.host = std::string(host);
  out.port = port;
  // Records the step and error in `out` and returns a copy of it; the error code is taken from the
  // main connection when there is one.
  const auto fail = [&](LoginOutcome::Step step, const std::exception* e) {
    out.step = step;
    out.raised = e != nullptr;
    if (e) out.error = e->what();
    out.error_code = dm.MainConnection ? dm.MainConnection->LastErrorCode() : 0;
    return out;
  };
  if (!dm.MainConnection) return fail(LoginOutcome::Step::kConnect, nullptr);
  TAppServer& main = *dm.MainConnection;
  main.Host = out.host;
  main.Port = port;
  try {
    main.Open();
  } catch (const std::exception& e) {
    return fail(LoginOutcome::Step::kConnect, &e);
  }
  // Open that returns without raising but leaves no connection is reported as kConnect with raised
  // false.
  if (!main.Connected()) return fail(LoginOutcome::Step::kConnect, nullptr);

  try {
    dm.Login(std::string(user), std::string(password), out.status, std::string(extra),
             std::string(enterprise));
  } catch (const std::exception& e) {
    // The return value of fail is dropped: `out` was already updated through the reference before
    // the connection is closed.
    fail(LoginOutcome::Step::kLogin, &e);
    main.Close();
    return out;
  }
  if (out.status != kLoginSucceeded) {
    if (out.status.empty()) out.status = "登录失败！";
    main.Close();
    return fail(LoginOutcome::Step::kRefused, nullptr);
  }
  // Success leaves the main connection open and the outcome at kDone.
  return out;
}

}  // namespace kx
