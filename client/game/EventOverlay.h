// Event::Overlay: a block of overlay data (id 20006), a map block with two more variables: X, Y,
// VERSION, OVERLAY and a zlib stream DATA of up to 802 bytes inflated into two 400-byte layers.
#pragma once

#include <cstdint>

#include "client/game/EventMap.h"

namespace Event {

class Overlay : public Map {
public:
    // VERSION starts at -1; every other number at 0.
    Overlay();
    ~Overlay() override;

    static constexpr int kId = 20006;
    static constexpr int kDataCapacity = 802;
    static constexpr int kLayerCount = 2;

    int32_t GetVersion() const { return m_version; }
    int32_t GetOverlay() const { return m_overlay; }
    void SetVersion(int32_t version, int32_t overlay);

private:
    int32_t m_version = -1;
    int32_t m_overlay = 0;
};

} // namespace Event
