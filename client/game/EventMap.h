// Event::Map: a block of map data (id 20005): X, Y and a zlib stream DATA of up to 1203 bytes that
// executing inflates into three 400-byte layers.
#pragma once

#include "client/game/EventLayerBlock.h"

namespace Event {

class Map : public LayerBlock {
public:
    static constexpr int kId = 20005;
    static constexpr int kDataCapacity = 1203;
    static constexpr int kLayerCount = 3;

    Map();
    ~Map() override;
};

} // namespace Event
