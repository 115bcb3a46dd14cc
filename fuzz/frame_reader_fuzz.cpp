// Fuzz target: a byte stream from a peer split into frames, each body
// decompressed and decoded as a reply (values) or a push (count + values).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "clientlib/variant.h"
#include "clientlib/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  kx::FrameReader reader;
  // Uneven pieces, as TCP delivers them.
  size_t piece = 1 + (size ? data[0] % 61 : 0);
  try {
    for (size_t at = 0; at < input.size(); at += piece) {
      reader.Feed(input.substr(at, piece));
      while (auto frame = reader.Next()) {
        if (size_t(frame->header.body_length) != frame->body.size()) std::abort();
        try {
          std::string body = kx::DecompressBody(frame->body);
          if (frame->header.code == kx::kFramePush)
            (void)kx::DecodePushBody(body);
          else
            (void)kx::DecodeValues(body);
        } catch (const kx::EWireError&) {
        } catch (const kx::EInterpreterError&) {
        } catch (const kx::EVariantError&) {
        }
      }
    }
  } catch (const kx::EWireError&) {
    // an impossible header: the stream is given up
  }
  return 0;
}
