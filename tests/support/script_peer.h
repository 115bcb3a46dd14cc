// A scriptable TCP peer for transport tests: a small server on a loopback
// address and an ephemeral port that reads request frames, records them
// (command code, decoded values) and answers each per a script: reply values,
// pushes before the reply, a foreign link id, raw bytes (a corrupt body, a
// huge announced length), an unknown frame type, or closing the connection.
//
//   kx::test::ScriptPeer peer;
//   peer.Enqueue({PeerAction::Push({Variant::Text("hi")}),
//                 PeerAction::Reply({Variant::Int32(1)})});
//   TAppServer s; s.Host = peer.address(); s.Port = peer.port(); s.Open();
//   s.Call({Variant::Int32(13)});
//   peer.Requests()[0].command == 13
//
// Connections are served one after the other; a new connection is accepted
// when the previous one is closed by either side.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clientlib/variant.h"
#include "clientlib/wire.h"

namespace kx::test {

struct PeerRequest {
  LinkId link_id{};
  uint16_t frame_length = 0;
  int32_t command = 0;
  std::string frame;      // the whole frame as received
  std::string body;       // decompressed body
  std::vector<Variant> values;  // the body decoded as values
  std::string decode_error;     // why `values` could not be decoded (plain fields, damage)
  int connection = 0;           // 1 for the first accepted connection, ...
};

class PeerAction {
 public:
  enum class Kind { kFrame, kRaw, kClose, kPause };

  // A reply frame (type 0) with these values.
  static PeerAction Reply(std::vector<Variant> values);
  // A reply frame with this uncompressed body (compressed on sending).
  static PeerAction ReplyBody(std::string body);
  // A push frame (type 8): count, then the values.
  static PeerAction Push(std::vector<Variant> values);
  // Any frame type with this uncompressed body.
  static PeerAction Frame(int32_t type, std::string body);
  // Bytes written to the socket as they are.
  static PeerAction Raw(std::string bytes);
  // Closes the connection (the remaining actions are dropped).
  static PeerAction Close();
  static PeerAction Pause(std::chrono::milliseconds duration);

  // Sends this frame with another link id than the peer's own.
  PeerAction WithLinkId(const LinkId& id) &&;

  Kind kind() const { return kind_; }

 private:
  friend class ScriptPeer;
  Kind kind_ = Kind::kFrame;
  int32_t type_ = 0;
  std::string bytes_;  // uncompressed body, or raw bytes
  bool has_link_id_ = false;
  LinkId link_id_{};
  std::chrono::milliseconds pause_{0};
};

using PeerScript = std::vector<PeerAction>;

class ScriptPeer {
 public:
  // Listens on `address` (a loopback address) and an ephemeral port.
  explicit ScriptPeer(const std::string& address = "127.0.0.1");
  ~ScriptPeer();
  ScriptPeer(const ScriptPeer&) = delete;
  ScriptPeer& operator=(const ScriptPeer&) = delete;

  const std::string& address() const { return address_; }
  uint16_t port() const { return port_; }

  // The answer to the next request that has no script yet (queued in order).
  void Enqueue(PeerScript script);
  // The answer to requests when the queue is empty. The default handler sends
  // an empty reply, and nothing to command 71.
  void SetHandler(std::function<PeerScript(const PeerRequest&)> handler);

  // The link id the peer sends (default "KXTESTPEER" padded with zeros).
  void SetLinkId(const LinkId& id);
  LinkId link_id() const;

  std::vector<PeerRequest> Requests() const;
  // Waits until at least n requests have arrived.
  bool WaitForRequests(size_t n,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  int Connections() const;

  // Stops serving and closes every socket (also done by the destructor).
  void Stop();

  // A link id from text, padded with zero bytes (cut at 32 bytes).
  static LinkId MakeLinkId(std::string_view text);

 private:
  void Run();
  void Serve(int fd, int connection);
  // Returns false when the connection is to be closed.
  bool Perform(int fd, const PeerScript& script);
  bool SendAll(int fd, std::string_view bytes);

  std::string address_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<PeerScript> queue_;
  std::function<PeerScript(const PeerRequest&)> handler_;
  std::vector<PeerRequest> requests_;
  LinkId link_id_{};
  int connections_ = 0;
  bool stopping_ = false;
};

}  // namespace kx::test
