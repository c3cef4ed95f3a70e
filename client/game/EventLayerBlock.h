// Event::LayerBlock: what the map and overlay events share: the block's X and Y, then (after the
// variables a subclass adds) a zlib stream DATA of a fixed capacity that executing inflates into
// 400-byte layers.
#pragma once

#include <cstdint>
#include <vector>

#include "client/game/Event.h"

namespace Event {

class LayerBlock : public Event {
public:
    static constexpr int kLayerSize = 400;

    ~LayerBlock() override;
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
    // Adds X and Y; the subclass adds its own variables, then calls AddData.
    LayerBlock(int id, int capacity, int layerCount);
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
