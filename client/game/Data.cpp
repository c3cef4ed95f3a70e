// Data::Data: the record base.
#include "client/game/Data.h"

namespace Data {

Data::Data(short id) : iotm::IOMessage(id)
{
}

Data::~Data() = default;

iotm::MessageKind Data::GetKind()
{
    return iotm::kKindData;
}

} // namespace Data
