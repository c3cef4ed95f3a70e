// Event::Map: its variables and the inflation of its layers.
#include "client/game/EventMap.h"

#include <cstring>

#include "client/game/LayerInflate.h"

namespace Event {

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
    if (length < 0 || length > kDataCapacity || (length > 0 && data == nullptr)) {
        return false;
    }
    if (length > 0) {
        std::memcpy(m_data, data, static_cast<size_t>(length));
    }
    m_dataLength = static_cast<int16_t>(length);
    return true;
}

void Map::Execute(iotm::IOThread*)
{
    // The decoder keeps the length within the array; the bound is applied here again because the
    // length is a member anyone holding the message can change.
    const int length = m_dataLength < 0 ? 0 : (m_dataLength > kDataCapacity ? kDataCapacity : m_dataLength);
    unsigned char* const layers[kLayerCount] = {m_layers[0], m_layers[1], m_layers[2]};
    InflateLayers(m_data, length, layers, kLayerCount, kLayerSize);
}

}  // namespace Event
