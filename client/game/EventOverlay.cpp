// Event::Overlay: its variables and the inflation of its layers.
#include "client/game/EventOverlay.h"

#include "client/game/LayerInflate.h"

namespace Event {

// Registers the members as named variables and, on execution, inflates the compressed bytes into
// both layers. The setters fill the same members before sending, and the data length is bounded
// both when it is stored and again when it is used.
Overlay::Overlay() : Event(static_cast<short>(kId), 0)
{
    AddLong(&m_x, "X");
    AddLong(&m_y, "Y");
    AddLong(&m_version, "VERSION");
    AddLong(&m_overlay, "OVERLAY");
    AddBuffer(m_data, &m_dataLength, "DATA", kDataCapacity);
}

Overlay::~Overlay() = default;

void Overlay::SetPosition(int32_t x, int32_t y)
{
    m_x = x;
    m_y = y;
}

void Overlay::SetVersion(int32_t version, int32_t overlay)
{
    m_version = version;
    m_overlay = overlay;
}

bool Overlay::SetData(const void* data, int length)
{
    return StoreLayerData(m_data, kDataCapacity, m_dataLength, data, length);
}

void Overlay::Execute(iotm::IOThread*)
{
    const int length = BoundedLayerLength(m_dataLength, kDataCapacity);
    // InflateLayers takes a table of pointers, so each row of the two-dimensional array is passed
    // by its start.
    unsigned char* const layers[kLayerCount] = {m_layers[0], m_layers[1]};
    InflateLayers(m_data, length, layers, kLayerCount, kLayerSize);
}

} // namespace Event
