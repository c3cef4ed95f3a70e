// Event::Overlay: its variables (X, Y, VERSION, OVERLAY, DATA).
#include "client/game/EventOverlay.h"

namespace Event {

Overlay::Overlay() : Map(kId, kDataCapacity, kLayerCount)
{
    AddLong(&m_version, "VERSION");
    AddLong(&m_overlay, "OVERLAY");
    AddData();
}

Overlay::~Overlay() = default;

void Overlay::SetVersion(int32_t version, int32_t overlay)
{
    m_version = version;
    m_overlay = overlay;
}

} // namespace Event
