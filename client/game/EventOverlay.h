// Event::Overlay: a block of overlay data (id 20006): X, Y, VERSION, OVERLAY and a zlib stream DATA
// of up to 802 bytes that executing inflates into two 400-byte layers.
#pragma once

#include <cstdint>

#include "client/game/EventEvent.h"

namespace Event {

class Overlay : public Event {
public:
    static constexpr int kId = 20006;
    static constexpr int kDataCapacity = 802;
    static constexpr int kLayerCount = 2;
    static constexpr int kLayerSize = 400;

    // VERSION starts at -1; every other number at 0.
    Overlay();
    ~Overlay() override;
    void Execute(iotm::IOThread* thread) override;

    int32_t GetX() const { return m_x; }
    int32_t GetY() const { return m_y; }
    int32_t GetVersion() const { return m_version; }
    int32_t GetOverlay() const { return m_overlay; }
    void SetPosition(int32_t x, int32_t y);
    void SetVersion(int32_t version, int32_t overlay);
    int GetDataLength() const { return m_dataLength; }
    const unsigned char* GetData() const { return m_data; }
    // Copies compressed data for sending; false (nothing changed) above the capacity or below 0.
    bool SetData(const void* data, int length);
    const unsigned char* GetLayer(int index) const { return m_layers[index]; }

private:
    int32_t m_x = 0;
    int32_t m_y = 0;
    int32_t m_version = -1;
    int32_t m_overlay = 0;
    int16_t m_dataLength = 0;
    unsigned char m_data[kDataCapacity] = {};
    unsigned char m_layers[kLayerCount][kLayerSize] = {};
};

} // namespace Event
