// MessageTable: the game's id table, the one place that maps a message id the server sends to a
// new, default-constructed message of its class. Quiet: the event factory adds its diagnostics.
#pragma once

namespace iotm {
class IOMessage;
}

namespace MessageTable {

// Each group answers a new message for an id it holds, else null. Ids are taken as the unsigned
// 16-bit numbers they are on the wire (40001 does not fit a signed short).
iotm::IOMessage* NewData(short id);  // 40001
iotm::IOMessage* NewEvent(short id); // 20001 to 20009
iotm::IOMessage* NewForm(short id);  // 30001 to 30003
// The three groups in that order.
iotm::IOMessage* NewAny(short id);

} // namespace MessageTable
