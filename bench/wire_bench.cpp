// Wire format and transport costs against their floors:
//  - encode + compress a 1 MiB request body vs. zlib level 1 alone on the same bytes;
//  - decompress + decode vs. inflate alone;
//  - one TAppServer exchange on loopback vs. a raw TCP ping-pong of the same frames.
// Set KXDEBUGLOG_DIR to a scratch folder: every exchange writes two log lines.
// Run on an idle machine; compare CPU times.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "clientlib/app_server.h"
#include "clientlib/variant.h"
#include "clientlib/wire.h"

namespace {

using kx::Variant;

// Two request bodies of about 1 MiB once encoded:
//  0 "packet": a remote call carrying one large data packet (the usual big body);
//  1 "values": many small values (rows of variant arrays, an int32 array).
std::vector<Variant> RequestValues(int kind) {
  // Fixed seed 42, so both bodies are identical on every run and the figures compare across runs.
  std::mt19937 rng(42);
  const char* names[] = {"张三", "李四", "王五", "赵六"};
  // The four leading values are shared by both kinds; each kind then appends its own payload.
  std::vector<Variant> call = {Variant::Int32(2), Variant::Text("VMSCarManageSvr"),
                               Variant::Text("CarManageIntf_Import"), Variant::Int32(1)};
  if (kind == 0) {
    std::string packet = "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\">";
    // Rows are appended until the text reaches 512 KiB, so the packet ends a little above that
    // size.
    while (packet.size() < 512 * 1024) {
      packet += "<ROW index=\"" + std::to_string(rng() % 1000) + "\" XM=\"" + names[rng() % 4] +
                "\" CarNo=\"A" + std::to_string(10000 + rng() % 90000) + "\" Status=\"8\"/>";
    }
    call.push_back(kx::PacketText(packet));
    call.push_back(Variant::Text("OK"));
    return call;
  }
  std::vector<Variant> rows;
  for (int i = 0; i < 8000; ++i)
    rows.push_back(Variant::VariantArray(
        {Variant::Int32(int32_t(rng())), Variant::Text(std::string(names[i % 4]) + "第" +
                                                       std::to_string(i) + "号 请上车"),
         Variant::Double(i * 0.25), Variant::Bool(i % 2 == 0)}));
  call.push_back(Variant::VariantArray(std::move(rows)));
  // Bounds {0, 65535} give 65,536 elements, and the loop sets each one to i * 7.
  Variant ints = Variant::Array(kx::kVarInt32, {{0, 65535}});
  for (int i = 0; i < 65536; ++i) ints.SetElement(i, Variant::Int32(i * 7));
  call.push_back(ints);
  return call;
}

// The fastest repetition next to mean and median: on a shared machine the
// slow ones mostly measure the neighbours.
double Fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

const std::vector<Variant>& Values(int kind) {
  // Both kinds are built together on the first call and reused, so no benchmark times the building
  // of its input.
  static const std::vector<Variant> v[2] = {RequestValues(0), RequestValues(1)};
  return v[kind];
}

const std::string& EncodedBody(int kind) {
  // Encoded from the cached values once. It is the common input of the compress, inflate and
  // decode benchmarks.
  static const std::string body[2] = {kx::EncodeValues(Values(0)), kx::EncodeValues(Values(1))};
  return body[kind];
}

void Label(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "packet" : "values");
  // Every benchmark counts the size of the same uncompressed encoded body. Their bytes-per-second
  // figures therefore share one base and can be compared directly.
  state.SetBytesProcessed(int64_t(state.iterations()) *
                          int64_t(EncodedBody(int(state.range(0))).size()));
}

void BM_EncodeAndCompress(benchmark::State& state) {
  const auto& values = Values(int(state.range(0)));
  kx::LinkHeader link;
  for (auto _ : state) {
    std::string body;
    kx::ValueWriter w(body);
    for (const Variant& v : values) w.WriteValue(v);
    std::string frame = kx::BuildFrame(link, kx::kCmdRemoteCall, body);
    benchmark::DoNotOptimize(frame.data());
  }
  Label(state);
}
BENCHMARK(BM_EncodeAndCompress)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

void BM_ZlibLevel1Alone(benchmark::State& state) {
  const std::string& body = EncodedBody(int(state.range(0)));
  // compressBound gives zlib's worst-case output size, so compress2 never runs short of room.
  std::string out(compressBound(uLong(body.size())), '\0');
  for (auto _ : state) {
    // Reset each iteration, because compress2 overwrites n with the length it produced.
    uLongf n = uLongf(out.size());
    compress2(reinterpret_cast<Bytef*>(out.data()), &n,
              reinterpret_cast<const Bytef*>(body.data()), uLong(body.size()), 1);
    benchmark::DoNotOptimize(out.data());
  }
  Label(state);
}
BENCHMARK(BM_ZlibLevel1Alone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

// As the transport does it: inflated into the connection's reply buffer,
// which is reused from one reply to the next (as the inflate-alone figure
// reuses its output buffer), then decoded into values.
void BM_DecompressAndDecode(benchmark::State& state) {
  // Compressed once, outside the loop; only inflating and decoding are timed.
  const std::string wire = kx::CompressBody(EncodedBody(int(state.range(0))));
  std::string body;
  for (auto _ : state) {
    // The same body string is reused across iterations, so after the first pass its buffer is not
    // grown again.
    kx::DecompressBodyInto(wire, body);
    std::vector<Variant> values = kx::DecodeValues(body);
    benchmark::DoNotOptimize(values.data());
  }
  Label(state);
}
BENCHMARK(BM_DecompressAndDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

// The same without decoding: what is zlib and the body buffer.
void BM_DecompressBodyOnly(benchmark::State& state) {
  const std::string wire = kx::CompressBody(EncodedBody(int(state.range(0))));
  std::string body;
  for (auto _ : state) {
    kx::DecompressBodyInto(wire, body);
    benchmark::DoNotOptimize(body.data());
  }
  Label(state);
}
BENCHMARK(BM_DecompressBodyOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

// Decoding alone, from an inflated body.
void BM_DecodeOnly(benchmark::State& state) {
  const std::string& body = EncodedBody(int(state.range(0)));
  for (auto _ : state) {
    std::vector<Variant> values = kx::DecodeValues(body);
    benchmark::DoNotOptimize(values.data());
  }
  Label(state);
}
BENCHMARK(BM_DecodeOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

void BM_InflateAlone(benchmark::State& state) {
  const std::string& body = EncodedBody(int(state.range(0)));
  // zlib is handed everything after the first four bytes of the CompressBody output, which is
  // where this benchmark takes the zlib stream to start.
  const std::string wire = kx::CompressBody(body);
  // The output is exactly the original body size, which is known here, so uncompress has enough
  // room without any growth.
  std::string out(body.size(), '\0');
  for (auto _ : state) {
    uLongf n = uLongf(out.size());
    uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
               reinterpret_cast<const Bytef*>(wire.data() + 4), uLong(wire.size() - 4));
    benchmark::DoNotOptimize(out.data());
  }
  Label(state);
}
BENCHMARK(BM_InflateAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", Fastest);

// --- loopback exchange ------------------------------------------------------

bool ReadExactly(int fd, char* p, size_t n) {
  // recv may return fewer bytes than asked. The loop continues until n bytes have arrived. It
  // fails on an error, or on 0 when the peer has closed.
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

bool WriteAll(int fd, const std::string& s) {
  size_t at = 0;
  while (at < s.size()) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
    ssize_t r = ::send(fd, s.data() + at, s.size() - at, MSG_NOSIGNAL);
    if (r <= 0) return false;
    at += size_t(r);
  }
  return true;
}

// Answers every request frame with one canned reply frame.
class Responder {
 public:
  explicit Responder(std::string reply) : reply_(std::move(reply)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding to port 0 lets the system choose a free loopback port. getsockname then reads the
    // chosen port back.
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 4))
      throw std::runtime_error("listen failed");
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // The thread starts last, after the socket is listening and port_ is known.
    thread_ = std::thread([this] { Serve(); });
  }
  // Shutting down the listening socket makes the blocked accept in Serve fail. Serve then returns
  // and join can finish.
  ~Responder() {
    ::shutdown(listen_, SHUT_RDWR);
    ::close(listen_);
    thread_.join();
  }
  uint16_t port() const { return port_; }

 private:
  void Serve() {
    for (;;) {
      int fd = ::accept(listen_, nullptr, nullptr);
      if (fd < 0) return;
      int one = 1;
      // TCP_NODELAY sends small replies at once instead of holding them back to combine with later
      // data.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::string body;
      for (;;) {
        char h[kx::kFrameHeaderSize];
        if (!ReadExactly(fd, h, sizeof h)) break;
        uint32_t n;
        // The body length is read from header bytes 42–45 in host byte order. The command code
        // comes from bytes 38–41.
        std::memcpy(&n, h + 42, 4);
        body.resize(n);
        if (!ReadExactly(fd, body.data(), n)) break;
        int32_t code;
        std::memcpy(&code, h + 38, 4);
        // Notice frames are read but get no reply. Every other command gets the same canned reply
        // frame.
        if (code != kx::kCmdNotice && !WriteAll(fd, reply_)) break;
      }
      ::close(fd);
    }
  }
  std::string reply_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

kx::LinkHeader PeerLink() {
  kx::LinkHeader link;
  // The same link id is used by the responder's reply and by the raw clients' requests.
  link.SetId(kx::LinkId{'B', 'E', 'N', 'C', 'H'});
  return link;
}

// range(0): size of the text value in the reply (bytes of a packet).
std::string ReplyBody(int64_t packet_bytes) {
  std::string packet(size_t(packet_bytes), '\0');
  std::mt19937 rng(1);
  // The literal has 19 characters, so rng() % 19 picks one of them and never the terminating zero.
  // The text is a random mix of those characters, not well-formed rows.
  for (char& c : packet) c = "<ROW a=\"1\" b=\"23\"/>"[rng() % 19];
  return kx::EncodeValues({Variant::Text("OK"), kx::PacketText(packet)});
}

std::vector<Variant> CallValues() {
  return {Variant::Int32(kx::kCmdRemoteCall), Variant::Int32(1),
          Variant::Text("VMSWaitCarSvr"), Variant::Text("VMSWaitCar_GetBroadcastOptions"),
          Variant::Int32(2), Variant::Text("一号训练场")};
}

void BM_ExchangeRoundTrip(benchmark::State& state) {
  // The reply frame is built once and sent unchanged for every request.
  Responder responder(kx::BuildFrame(PeerLink(), kx::kFrameReply, ReplyBody(state.range(0))));
  kx::TAppServer server;
  server.Host = "127.0.0.1";
  server.Port = responder.port();
  server.Open();
  if (!server.Connected()) {
    state.SkipWithError("cannot connect");
    return;
  }
  const std::vector<Variant> call = CallValues();
  for (auto _ : state) {
    // The lock is held for the whole call and both reads, so the request and its reply belong to
    // one exchange.
    auto lock = server.Lock();
    server.Call(call);
    // The reply holds two values, the status text and the packet, and both are read.
    Variant status = server.ReadValue();
    Variant packet = server.ReadValue();
    benchmark::DoNotOptimize(packet);
  }
  server.Close();
}
BENCHMARK(BM_ExchangeRoundTrip)->Arg(100)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);

void BM_RawPingPong(benchmark::State& state) {
  const std::string reply = kx::BuildFrame(PeerLink(), kx::kFrameReply, ReplyBody(state.range(0)));
  Responder responder(reply);
  std::vector<Variant> call = CallValues();
  const std::string request = kx::BuildFrame(
      PeerLink(), kx::kCmdRemoteCall, kx::EncodeValues({call.begin() + 1, call.end()}));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(responder.port());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  // The reply is always the same canned frame, so a buffer of its exact size holds each one.
  std::string in(reply.size(), '\0');
  for (auto _ : state) {
    WriteAll(fd, request);  // one send of the whole frame, as the transport does
    ReadExactly(fd, in.data(), kx::kFrameHeaderSize);
    // The length of the rest is known in advance, so the length in the header is not parsed.
    ReadExactly(fd, in.data() + kx::kFrameHeaderSize, reply.size() - kx::kFrameHeaderSize);
    benchmark::DoNotOptimize(in.data());
  }
  ::close(fd);
}
BENCHMARK(BM_RawPingPong)->Arg(100)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);

// The floor for a large reply: the same ping-pong plus inflating the reply
// body with bare zlib.
void BM_RawPingPongAndInflate(benchmark::State& state) {
  // The body is kept apart from the frame so that its uncompressed size can size the inflate
  // buffer.
  const std::string body = ReplyBody(state.range(0));
  const std::string reply = kx::BuildFrame(PeerLink(), kx::kFrameReply, body);
  Responder responder(reply);
  std::vector<Variant> call = CallValues();
  const std::string request = kx::BuildFrame(
      PeerLink(), kx::kCmdRemoteCall, kx::EncodeValues({call.begin() + 1, call.end()}));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(responder.port());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    state.SkipWithError("cannot connect");
    return;
  }
  std::string in(reply.size(), '\0');
  std::string out(body.size(), '\0');
  for (auto _ : state) {
    WriteAll(fd, request);
    ReadExactly(fd, in.data(), kx::kFrameHeaderSize);
    ReadExactly(fd, in.data() + kx::kFrameHeaderSize, reply.size() - kx::kFrameHeaderSize);
    uLongf n = uLongf(out.size());
    // The compressed data starts after the frame header and four further bytes, the same offset
    // BM_InflateAlone uses within the body.
    uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
               reinterpret_cast<const Bytef*>(in.data() + kx::kFrameHeaderSize + 4),
               uLong(reply.size() - kx::kFrameHeaderSize - 4));
    benchmark::DoNotOptimize(out.data());
  }
  ::close(fd);
}
BENCHMARK(BM_RawPingPongAndInflate)->Arg(100)->Arg(64 * 1024)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Fastest);

}  // namespace

BENCHMARK_MAIN();
