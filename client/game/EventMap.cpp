// Event::Map: its variables (X, Y, DATA).
#include "client/game/EventMap.h"

namespace Event {

Map::Map() : LayerBlock(kId, kDataCapacity, kLayerCount)
{
    AddData();
}

Map::~Map() = default;

} // namespace Event
