// The in-process sandbox environment of tests/support (a sandbox on a
// loopback address of the test's own, a Host.cfg that points the client
// library at it, a data module installed as DM) with its admin interface, and
// helpers to call methods, read packets and use the admin interface.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "clientlib/client_dataset.h"
#include "clientlib/dm.h"
#include "clientlib/global_context.h"
#include "clientlib/remote_call.h"
#include "clientlib/settings.h"
#include "sandbox/sandbox.h"
#include "tests/support/sandbox_env.h"

namespace kx::sandbox::test {

using nlohmann::json;

// Loads a result value holding a data packet.
inline std::unique_ptr<TClientDataSet> LoadPacket(const Variant& v) {
  auto ds = std::make_unique<TClientDataSet>();
  ds->LoadFromPacket(PacketBytes(v));
  return ds;
}

class SandboxTest : public testing::Test {
 protected:
  // Each test program passes its own address; tests of one program run one
  // at a time (they share the fixed ports).
  explicit SandboxTest(std::string address) : address_(std::move(address)) {}

  void SetUp() override {
    SandboxOptions o;
    o.listen = address_;
    o.limits.partial_timeout_ms = 300;  // a stalled frame is closed quickly
    env_ = std::make_unique<kx::test::SandboxEnv>(o);
    box_ = &env_->Box();
    dm_ = &env_->Dm();
  }

  void TearDown() override {
    box_ = nullptr;
    dm_ = nullptr;
    env_.reset();
  }

  // Connects the main connection straight to the application server.
  void Connect() {
    dm_->MainConnection->Host = address_;
    dm_->MainConnection->Port = 4001;
    dm_->MainConnection->Open();
    ASSERT_TRUE(dm_->MainConnection->Connected());
  }

  std::vector<Variant> Call(std::string_view service, std::string_view method,
                            std::vector<Variant> params, size_t results) {
    std::vector<Variant> out(results);
    RemoteCall(service, method, params, out);
    return out;
  }

  // --- admin interface ---------------------------------------------------------
  httplib::Client Admin() {
    httplib::Client c(address_, 4080);
    c.set_read_timeout(5, 0);
    return c;
  }
  json AdminGet(const std::string& path) {
    auto r = Admin().Get(path.c_str());
    EXPECT_TRUE(r) << path;
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200) << path << ": " << r->body;
    return json::parse(r->body);
  }
  json AdminPost(const std::string& path, const json& body, int expected_status = 200) {
    auto r = Admin().Post(path.c_str(), body.dump(), "application/json");
    EXPECT_TRUE(r) << path;
    if (!r) return nullptr;
    EXPECT_EQ(r->status, expected_status) << path << ": " << r->body;
    return json::parse(r->body);
  }
  void ArmFault(const json& fault) { AdminPost("/faults", fault, 201); }
  // Call-log entries of one method (or of a command when `method` is empty).
  std::vector<json> Calls(const std::string& method, int command = -1) {
    std::string path = "/calls?limit=100000";
    if (!method.empty()) path += "&method=" + method;
    if (command >= 0) path += "&command=" + std::to_string(command);
    const json j = AdminGet(path);
    return j.is_null() ? std::vector<json>{} : j["calls"].get<std::vector<json>>();
  }

  std::string address_;
  std::unique_ptr<kx::test::SandboxEnv> env_;
  Sandbox* box_ = nullptr;
  TDM* dm_ = nullptr;
};

}  // namespace kx::sandbox::test
