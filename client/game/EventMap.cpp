// Event::Map: the variables of a block and the inflation of its layers.
#include "client/game/EventMap.h"

#include "client/game/LayerInflate.h"

namespace Event {

// Keeps a compressed block in a fixed-size buffer and inflates it into consecutive layers on
// Execute. X and Y are registered first and DATA last, so a subclass can add its variables in
// between.
Map::Map() : Map(kId, kDataCapacity, kLayerCount)
{
    AddData();
}

Map::Map(int id, int capacity, int layerCount)
    : Event(static_cast<short>(id), 0), m_capacity(capacity), m_layerCount(layerCount),
      m_data(static_cast<size_t>(capacity)), m_layers(static_cast<size_t>(layerCount) * kLayerSize)
{
    AddLong(&m_x, "X");
    AddLong(&m_y, "Y");
}

Map::~Map() = default;

void Map::AddData()
{
    // Hands over the address of the vector's storage, so m_data must not be resized afterwards.
    AddBuffer(m_data.data(), &m_dataLength, "DATA", m_capacity);
}

void Map::SetPosition(int32_t x, int32_t y)
{
    m_x = x;
    m_y = y;
}

bool Map::SetData(const void* data, int length)
{
    return StoreLayerData(m_data.data(), m_capacity, m_dataLength, data, length);
}

void Map::Execute(iotm::IOThread*)
{
    const int length = BoundedLayerLength(m_dataLength, m_capacity);
    std::vector<unsigned char*> layers;
    for (int i = 0; i < m_layerCount; ++i) {
        // Layer i starts at i * 400: offsets 0, 400 and 800 for three layers.
        layers.push_back(m_layers.data() + i * kLayerSize);
    }
    InflateLayers(m_data.data(), length, layers.data(), m_layerCount, kLayerSize);
}

} // namespace Event
