// Event::Map: its variables and the inflation of its layers.
#include "client/game/EventMap.h"

#include "client/game/LayerInflate.h"

namespace Event {

// Registers the position and the compressed block in stream order; Execute inflates the block into
// the three layers, which are zero until then.
Map::Map() : Event(static_cast<short>(kId), 0)
{
    AddLong(&m_x, "X");
    AddLong(&m_y, "Y");
    AddBuffer(m_data, &m_dataLength, "DATA", kDataCapacity);
}

Map::~Map() = default;

void Map::SetPosition(int32_t x, int32_t y)
{
    m_x = x;
    m_y = y;
}

bool Map::SetData(const void* data, int length)
{
    return StoreLayerData(m_data, kDataCapacity, m_dataLength, data, length);
}

void Map::Execute(iotm::IOThread*)
{
    // m_dataLength is a signed field that reading can overwrite, so it passes through
    // BoundedLayerLength with the 1203-byte capacity before use.
    const int length = BoundedLayerLength(m_dataLength, kDataCapacity);
    unsigned char* const layers[kLayerCount] = {m_layers[0], m_layers[1], m_layers[2]};
    InflateLayers(m_data, length, layers, kLayerCount, kLayerSize);
}

} // namespace Event
