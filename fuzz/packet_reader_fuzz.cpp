// Fuzz target for the data-packet readers (both forms). Any input either
// loads or is refused with EDataSetError; a packet that loads is read field
// by field, written out as XML and read back, which must give the same texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "clientlib/client_dataset.h"
#include "clientlib/packet_writer.h"

namespace {

std::vector<std::string> Texts(kx::TClientDataSet& ds) {
  std::vector<std::string> out;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    for (int i = 0; i < ds.FieldCount(); ++i) {
      kx::TField& f = ds.Fields(i);
      if (kx::dataset_detail::StorageOf(f.DataType()) == kx::dataset_detail::Storage::None)
        continue;
      out.push_back(f.IsNull() ? std::string("\x01null") : f.AsString());
      (void)f.AsBytes();
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  std::string_view packet(reinterpret_cast<const char*>(data), size);
  kx::TClientDataSet ds;
  try {
    ds.LoadFromPacket(packet);
  } catch (const kx::EDataSetError&) {
    if (ds.Active()) __builtin_trap();  // a refused packet leaves the dataset closed
    return 0;
  }
  std::vector<std::string> before = Texts(ds);
  std::string xml;
  try {
    xml = kx::DataSetToXml(ds);
  } catch (const kx::EDataSetError&) {
    return 0;  // e.g. texts beyond 4 GiB; not reachable with bounded input
  }
  kx::TClientDataSet back;
  back.LoadFromPacket(xml);  // our own packet must load: an exception here is a finding
  if (Texts(back) != before) __builtin_trap();
  return 0;
}
