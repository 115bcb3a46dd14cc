/*
 * Runs the site login as a fixed chain: a check that DM and both of its connections exist, the
 * server lookup on the dispatch connection, ConnectAndLogin on the host and port found, then
 * ReadDetails, which fills the result and the client library's globals. Each step stops the run on
 * failure and leaves its reason in the result, so a later step is reached only after the earlier
 * ones succeeded. The system-log call and the write-back of enterprise and user follow only a
 * fully successful login.
 */
#include "site/logic/site_login.h"

#include "clientlib/client_dataset.h"
#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/remote_call.h"
#include "clientlib/settings.h"
#include "clientlib/text_codec.h"

namespace kx {
namespace {

constexpr std::string_view kSource = "FormLogin";

// Parts between commas, each trimmed; empty parts are left out.
std::vector<std::string> SplitFunctions(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    // When no comma is left, comma - start is huge and substr clamps it to the end of the text.
    const std::string_view part = text.substr(start, comma - start);
    if (!part.empty()) out.push_back(Trim(part));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// The user's details and the due-bill state. A damaged answer counts as a
// failed attempt.
void ReadDetails(const SiteLoginRequest& request, SiteLoginResult& result) {
  try {
    // Three answer slots: the code, the details packet, and a third one that is not read here.
    std::vector<Variant> info(3);
    RemoteCall("VMSLoginSvr", "GetBaseinfo",
               {Variant::Text(request.user_typed), Variant::Text(request.version)}, info);
    const int32_t code = info[0].AsInt();
    if (code == 0) {
      result.failure = "登录失败，请稍后再试！";
      return;
    }
    if (code != 1) return;  // no details: the login goes on without them
    TClientDataSet details;
    details.LoadFromPacket(PacketBytes(info[1]));
    details.First();
    result.user_id = details.FieldByName("id").AsInteger();
    result.true_name = details.FieldByName("TrueName").AsString();
    result.func_ids = SplitFunctions(details.FieldByName("FuncIds").AsString());
    result.site_name = Global.LoginTexts[0];
    result.details = true;
    Global.Texts[kTextUserName] = request.user_name;
    Global.Texts[kTextTrueName] = result.true_name;
    // due[0] starts at 0, so the flag and the text are taken only when the answer puts 1 there.
    // Slots 1, 2 and 5 are not read.
    std::vector<Variant> due(6);
    due[0] = Variant::Int32(0);
    RemoteCall("CommonSvr", "CommonSvr_GetDueBillInfo", {Variant::Int32(2)}, due);
    if (due[0].AsInt() == 1) {
      Global.DueBillFlag = due[3].AsInt();
      Global.DueBillText = due[4].AsString();
    }
  } catch (const std::exception& e) {
    LogError(kSource, "GetBaseinfo", e.what());
    result.failure = "登录失败，请稍后再试！";
  }
}

}  // namespace

SiteLoginResult RunSiteLogin(const SiteLoginRequest& request) {
  SiteLoginResult result;
  if (!DM || !DM->MainConnection || !DM->DispatchConnection) {
    result.login.step = LoginOutcome::Step::kReachDispatch;
    return result;
  }
  // The enterprise's server, from the dispatch server at the API host.
  const LoginOutcome found =
      LookUpServer(*DM->DispatchConnection, Global.Texts[kTextApiHost], request.enterprise);
  if (!found.Ok()) {
    result.login = found;
    return result;
  }
  result.login = ConnectAndLogin(*DM, found.host, found.port, AsciiUpper(request.user_typed),
                                 Trim(request.password_typed), "", request.enterprise);
  if (!result.login.Ok()) return result;

  ReadDetails(request, result);
  if (!result.failure.empty()) return result;

  // The login entry of the server's system log; its answer is not used.
  RunLogged(kSource, "Common_SysLog", [&] {
    std::vector<Variant> answer(1);
    RemoteCall("CommonSvr", "Common_SysLog",
               {Variant::Int32(1), Variant::Text(request.user_name),
                Variant::Text(result.true_name), Variant::Text("用户登录"),
                Variant::Text("登录系统，Ver:" + request.version), Variant::Text("")},
               answer);
  });
  // Danwei gets the enterprise number as given, and User gets the typed name trimmed, not the
  // cleaned user_name.
  WriteDanwei(request.enterprise);
  WriteUser(Trim(request.user_typed));
  return result;
}

}  // namespace kx
