// Event::Map: a block of map data (id 20005): X, Y and a zlib stream DATA of up to 1203 bytes that
// executing inflates into three 400-byte layers. The overlay event is a block of the same kind
// with more variables, a smaller DATA and fewer layers: it is built on the protected constructor.
#pragma once

#include <cstdint>
#include <vector>

#include "client/game/Event.h"

namespace Event {

class Map : public Event {
public:
    static constexpr int kId = 20005;
    static constexpr int kDataCapacity = 1203;
    static constexpr int kLayerCount = 3;
    static constexpr int kLayerSize = 400;

    Map();
    ~Map() override;
    // Inflates DATA into the layers.
    void Execute(iotm::IOThread* thread) override;

    int32_t GetX() const { return m_x; }
    int32_t GetY() const { return m_y; }
    void SetPosition(int32_t x, int32_t y);
    int GetDataLength() const { return m_dataLength; }
    const unsigned char* GetData() const { return m_data.data(); }
    // Copies compressed data for sending; false (nothing changed) above the capacity or below 0.
    bool SetData(const void* data, int length);
    const unsigned char* GetLayer(int index) const { return m_layers.data() + index * kLayerSize; }

protected:
    // A block of another id, capacity and layer count. Adds X and Y; the subclass adds its own
    // variables, then calls AddData.
    Map(int id, int capacity, int layerCount);
    // Adds DATA, the last variable of the body.
    void AddData();

private:
    const int m_capacity;
    const int m_layerCount;
    int32_t m_x = 0;
    int32_t m_y = 0;
    int16_t m_dataLength = 0;
    std::vector<unsigned char> m_data;
    std::vector<unsigned char> m_layers;
};

} // namespace Event
