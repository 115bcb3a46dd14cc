// TAppServer: one blocking TCP connection to the application server or the
// dispatch server.
//
// Network failures are never thrown: Open reports through Connected() and the
// debug log, exchanges through LastErrorText() and an empty reply, so every
// value read afterwards is empty. LastErrorCode() keeps the socket layer's
// code of the latest Open or exchange, also after one of them has thrown. Errors that are thrown out of Call: a value
// that cannot travel (EInterpreterError, nothing is sent) and a reply that is
// damaged (EWireError: does not decompress, impossible body length).
//
// One exchange runs at a time under the object's lock. ReadValue takes the
// lock too, so concurrent use never corrupts the object, but a caller that
// needs the reply of its own Call holds Lock() around the Call and its reads.
// The lock is recursive: OnServerPush and OnDisconnect run with it held, on the
// thread of the exchange, and must not start an exchange on the same object.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "clientlib/variant.h"
#include "clientlib/wire.h"

namespace kx {

class TAppServer {
 public:
  using DisconnectEvent = std::function<void(TAppServer& sender)>;
  // The values of one server push and the index of the last of them.
  using ServerPushEvent =
      std::function<void(const std::vector<Variant>& values, int32_t last_index)>;

  TAppServer();
  ~TAppServer();  // closes the socket if there is one
  TAppServer(const TAppServer&) = delete;
  TAppServer& operator=(const TAppServer&) = delete;

  // Set by the owner before Open; only the low 16 bits of Port are used.
  std::string Host;
  int32_t Port = 0;
  DisconnectEvent OnDisconnect;
  ServerPushEvent OnServerPush;

  // Connects to Host:Port unless connected (2 s connect wait, then 10 s send
  // and receive time-outs).
  void Open();
  // Orderly close; nothing happens when not connected.
  void Close();

  bool Connected() const { return connected_.load(); }
  std::string LastErrorText() const;
  // The socket layer's error code (an errno value; a resolver code for a host
  // that does not resolve) of the latest Open or exchange, 0 when it had
  // none. Open and each exchange start it at 0.
  int32_t LastErrorCode() const { return last_error_code_.load(); }
  // Code of the last command sent through Call.
  int32_t Command() const { return command_.load(); }

  // Sends a request of command values[0] whose body is the remaining values
  // and receives its reply (none for command 71).
  void Call(const std::vector<Variant>& values);
  // The next value of the last reply; empty once the reply is exhausted.
  Variant ReadValue();
  // Tells the connection that the caller has read what it needs of the last
  // reply: buffers above kKeptBufferBytes are given back at once (smaller
  // ones are kept for the next reply). The next exchange does the same.
  void ReleaseReply();
  // Capacity of the reply, compressed-reply and push buffers, in bytes.
  size_t BufferedBytes() const;
  // Buffers up to this size are kept from one exchange to the next.
  static constexpr size_t kKeptBufferBytes = size_t(4) << 20;

  // Holds the exchange lock, e.g. around a Call and the reads of its reply.
  std::unique_lock<std::recursive_mutex> Lock() {
    return std::unique_lock<std::recursive_mutex>(mutex_);
  }

  // The dataset commands. Each returns 0 on success or the code of the error
  // that occurred (kDatasetFailed); errors never propagate out of them.
  static constexpr int32_t kDatasetOk = 0;
  static constexpr int32_t kDatasetFailed = int32_t(0x80004005);

  // 1: request provider, delta, max_errors, error_count, owner_data; reply
  // result, error_count, owner_data.
  int32_t ApplyUpdates(std::string_view provider, const Variant& delta, int32_t max_errors,
                       int32_t& error_count, Variant& owner_data, Variant& result);
  // 2: request provider, count (-1 all), records_returned, options,
  // command_text, params, owner_data; reply result, records_returned, params,
  // owner_data.
  int32_t GetRecords(std::string_view provider, int32_t count, int32_t& records_returned,
                     int32_t options, std::string_view command_text, Variant& params,
                     Variant& owner_data, Variant& result);
  // 3: request provider, data; reply result.
  int32_t DataRequest(std::string_view provider, const Variant& data, Variant& result);
  // 4: empty request; reply result (array of names).
  int32_t GetProviderNames(Variant& result);
  // 6: request provider, row, request_type, owner_data; reply result,
  // owner_data.
  int32_t RowRequest(std::string_view provider, const Variant& row, int32_t request_type,
                     Variant& owner_data, Variant& result);
  // 7: request provider, command_text, params, owner_data; reply owner_data,
  // error_text (empty when the command succeeded).
  int32_t Execute(std::string_view provider, std::string_view command_text, const Variant& params,
                  Variant& owner_data, Variant& error_text);

 private:
  // Sends `body` as command `code` and receives the reply into reply_.
  void Exchange(int32_t code, std::string_view body);
  void ReceiveFrames();
  // Reads a frame body of `size` bytes into `buffer`, growing it as bytes
  // arrive. False (with what arrived in `buffer`) when recv failed first.
  bool RecvBody(std::string& buffer, size_t size);
  static void TrimBuffer(std::string& buffer);
  // Gives back buffers above kKeptBufferBytes (a large reply with them).
  void TrimBuffers();
  static constexpr size_t kFirstBodyChunk = size_t(1) << 20;
  // Drops the connection after a broken stream and tells OnDisconnect.
  void Reset();
  void CloseSocket();
  void SetLastError(std::string text);
  template <typename Fn>
  int32_t RunDatasetCommand(Fn&& fn);

  mutable std::recursive_mutex mutex_;
  mutable std::mutex error_mutex_;
  int fd_ = -1;
  std::atomic<bool> connected_{false};
  std::atomic<int32_t> command_{0};
  std::atomic<int32_t> last_error_code_{0};
  std::string reply_;  // decompressed body of the last reply
  std::string wire_;   // compressed body of the last reply, while it is inflated
  size_t reply_pos_ = 0;
  std::string push_;   // body of the last server push
  std::string last_error_;
  LinkHeader link_;
};

}  // namespace kx
