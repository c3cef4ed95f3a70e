// InflateLayers: the map and overlay events' decompression: one zlib stream inflated into
// consecutive fixed-size layers with one Z_SYNC_FLUSH call per layer.
#pragma once

#include <cstdint>

namespace Event {

// The map and overlay events keep their compressed layers in a fixed array with a 16-bit length.
// StoreLayerData copies length bytes into store when they fit its capacity and answers whether they
// did; a refused copy leaves store and storedLength as they were.
bool StoreLayerData(unsigned char* store, int capacity, int16_t& storedLength, const void* data, int length);

// The stored length brought back within 0..capacity: the length is a member anyone holding the
// message can change, so it is bounded again before the array is read.
int BoundedLayerLength(int16_t storedLength, int capacity);

// Each layer receives what one inflate call can place in it; output the stream holds beyond the
// last layer is discarded, layers the stream does not reach are left as they are. Corrupt input
// stops the output where the error was found; nothing is ever written outside the layers.
void InflateLayers(const unsigned char* data, int length, unsigned char* const* layers, int layerCount,
                   int layerSize);

} // namespace Event
