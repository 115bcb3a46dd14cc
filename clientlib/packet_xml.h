// Reader of the XML form of a data packet (<DATAPACKET> with METADATA and
// ROWDATA), parsed with pugixml.
#pragma once

#include <string_view>

#include "clientlib/dataset_rows.h"

namespace kx {

// Throws EDataSetError for a document that does not parse, is not a data
// packet or holds a value that does not fit its field's type.
dataset_detail::PacketTable ReadXmlPacket(std::string_view packet);

}  // namespace kx
