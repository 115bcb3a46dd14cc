// Fuzz target: the value reader over arbitrary reply bodies.
// Property: whatever decodes encodes again and decodes to the same values.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "clientlib/variant.h"
#include "clientlib/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  std::vector<kx::Variant> values;
  try {
    kx::ValueReader reader(body);
    while (!reader.AtEnd()) values.push_back(reader.ReadValue());
  } catch (const kx::EWireError&) {
    return 0;
  } catch (const kx::EInterpreterError&) {
    return 0;
  }
  for (const kx::Variant& v : values) {
    try {
      (void)v.AsString();
      (void)v.AsInt64();
    } catch (const kx::EVariantError&) {
    }
  }
  if (kx::DecodeValues(kx::EncodeValues(values)) != values) std::abort();
  return 0;
}
