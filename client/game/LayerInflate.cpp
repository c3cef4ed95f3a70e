// InflateLayers: zlib inflation into the layers of a map or overlay event.
#include "client/game/LayerInflate.h"

#include <zlib.h>

#include <cstring>

namespace Event {

void InflateLayers(const unsigned char* data, int length, unsigned char* const* layers, int layerCount,
                   int layerSize)
{
    z_stream stream{};
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = length > 0 ? static_cast<uInt>(length) : 0;
    if (inflateInit(&stream) != Z_OK) {
        return;
    }
    // Return codes are not examined: after the stream's end or an error, later calls produce
    // nothing and the remaining layers keep their contents.
    for (int i = 0; i < layerCount; ++i) {
        stream.next_out = layers[i];
        stream.avail_out = static_cast<uInt>(layerSize);
        inflate(&stream, Z_SYNC_FLUSH);
    }
    inflateEnd(&stream);
}

bool StoreLayerData(unsigned char* store, int capacity, int16_t& storedLength, const void* data, int length)
{
    if (length < 0 || length > capacity || (length > 0 && data == nullptr)) {
        return false;
    }
    if (length > 0) {
        std::memcpy(store, data, static_cast<size_t>(length));
    }
    storedLength = static_cast<int16_t>(length);
    return true;
}

int BoundedLayerLength(int16_t storedLength, int capacity)
{
    return storedLength < 0 ? 0 : (storedLength > capacity ? capacity : storedLength);
}

} // namespace Event
