// Reader of the binary form of a data packet (magic 96 19 E0 BD). Every read
// is checked against the end of the buffer, and every count against the
// bytes left before anything is allocated for it.
#pragma once

#include <string_view>

#include "clientlib/dataset_rows.h"

namespace kx {

// Throws EDataSetError for a truncated or inconsistent packet.
dataset_detail::PacketTable ReadBinaryPacket(std::string_view packet);

}  // namespace kx
