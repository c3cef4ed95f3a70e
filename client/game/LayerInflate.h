// InflateLayers: the map and overlay events' decompression: one zlib stream inflated into
// consecutive fixed-size layers with one Z_SYNC_FLUSH call per layer.
#pragma once

namespace Event {

// Each layer receives what one inflate call can place in it; output the stream holds beyond the
// last layer is discarded, layers the stream does not reach are left as they are. Corrupt input
// stops the output where the error was found; nothing is ever written outside the layers.
void InflateLayers(const unsigned char* data, int length, unsigned char* const* layers, int layerCount, int layerSize);

}  // namespace Event
