// InflateLayers: zlib inflation into the layers of a map or overlay event.
#include "client/game/LayerInflate.h"

#include <zlib.h>

namespace Event {

void InflateLayers(const unsigned char* data, int length, unsigned char* const* layers, int layerCount, int layerSize)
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

}  // namespace Event
