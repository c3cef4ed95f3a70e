// Data::Data: the record base.
#include "client/game/DataData.h"

namespace Data {

Data::Data(short id) : iotm::IOMessage(id) {}

Data::~Data() = default;

int Data::GetKind()
{
    return 5;
}

}  // namespace Data
