// Map and overlay events with real zlib streams: exact fills of the layers, short streams, empty
// data, corrupt streams, too much output, and DATA lengths outside the arrays.
#include <gtest/gtest.h>
#include <zlib.h>

#include "client/game/EventMap.h"
#include "client/game/EventOverlay.h"
#include "tests/client/game/GameTestDoubles.h"
#include "tests/client/iotm/RingPeer.h"

namespace {

// Content that compresses to about 3 bits a byte, different per 400-byte layer, so that the
// compressed stream is long enough to be damaged in its middle and short enough for DATA.
Bytes Content(int length)
{
    // The values are 1 to 8 in the first layer, 51 to 58 in the second and 101 to 108 in the
    // third. None is ever zero, so a byte that was never inflated cannot be mistaken for content.
    // The fixed seed makes a shorter content an exact prefix of a longer one, which the tests for
    // short and excess output rely on.
    Bytes out(static_cast<size_t>(length));
    uint32_t state = 12345;
    for (int i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        out[static_cast<size_t>(i)] = static_cast<unsigned char>(1 + (i / 400) * 50 + ((state >> 16) & 7));
    }
    return out;
}

Bytes Compress(const Bytes& content)
{
    // compressBound gives the worst-case size, so the buffer cannot be too small. compress2 then
    // replaces size with the number of bytes written, and the vector is cut to that.
    uLongf size = compressBound(static_cast<uLong>(content.size()));
    Bytes out(size);
    EXPECT_EQ(compress2(out.data(), &size, content.data(), static_cast<uLong>(content.size()), 9), Z_OK);
    out.resize(size);
    return out;
}

void PutLE(Bytes& out, uint32_t value, int bytes)
{
    // Low byte first: 22 in four bytes becomes 16 00 00 00. A negative number arrives in two's
    // complement, so -4 in two bytes becomes fc ff.
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<unsigned char>((value >> (8 * i)) & 0xff));
    }
}

// A map frame written from the format: SUBTYPE, TICKS, X, Y, DATA (length, bytes).
Bytes MapFrame(const Bytes& data, int declaredLength)
{
    // The declared length is independent of the bytes appended, which lets a test write a frame
    // whose DATA field lies about its size. The frame length is still computed from the real body:
    // 15 fixed bytes and 1203 of data give 1218 + 4 = 1222.
    Bytes body = {0x00};
    PutLE(body, 0, 4);
    PutLE(body, 11, 4);
    PutLE(body, 22, 4);
    PutLE(body, static_cast<uint32_t>(declaredLength), 2);
    body.insert(body.end(), data.begin(), data.end());
    Bytes frame = {0x02, 0x25, 0x4e};
    PutLE(frame, static_cast<uint32_t>(body.size() + 4), 2);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

Bytes OverlayFrame(const Bytes& data)
{
    // Same layout as the map frame with two more integers, version and overlay, between Y and
    // DATA. The values 1, 2, 3 and 4 all differ, so fields read in the wrong order would show up.
    Bytes body = {0x00};
    PutLE(body, 0, 4);
    PutLE(body, 1, 4);
    PutLE(body, 2, 4);
    PutLE(body, 3, 4);
    PutLE(body, 4, 4);
    PutLE(body, static_cast<uint32_t>(data.size()), 2);
    body.insert(body.end(), data.begin(), data.end());
    Bytes frame = {0x02, 0x26, 0x4e};
    PutLE(frame, static_cast<uint32_t>(body.size() + 4), 2);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// Reads the frame into a new message of its class and executes it (as the event thread does);
// false if the frame was refused as malformed.
template <typename T> bool ReadAndExecute(T& message, const Bytes& frame)
{
    GameThread thread;
    RingPeer peer(thread);
    if (!peer.Feed(frame)) {
        return false;
    }
    BeginCapture();
    // Standard error is captured and dropped as well. Unlike BeginCapture, this GoogleTest capture
    // does not nest, so the helper must not be called while another one is active.
    testing::internal::CaptureStderr();
    Bytes header(5);
    thread.ReadData(header.data(), 5);
    // The five header bytes are consumed first, and the frame is then opened for exactly the rest.
    // EndFrame judges the read afterwards, so the message is executed only when its fields fitted
    // the frame.
    thread.BeginFrame(static_cast<int>(frame.size()) - 5);
    message.ReadVars(&thread);
    const bool wellFormed = thread.EndFrame();
    if (wellFormed) {
        message.Execute(&thread);
    }
    EndCapture();
    testing::internal::GetCapturedStderr();
    return wellFormed;
}

Bytes Layers(const Event::Map& map)
{
    // Joins the three 400-byte layers in order, so that they can be compared with the content as
    // one block of 1200 bytes.
    Bytes out;
    for (int i = 0; i < Event::Map::kLayerCount; ++i) {
        out.insert(out.end(), map.GetLayer(i), map.GetLayer(i) + Event::Map::kLayerSize);
    }
    return out;
}

struct MapRow {
    const char* name;
    Bytes data;
    Bytes expectedLayers; // 1200 bytes
};

TEST(MapEvent, InflatesIntoItsThreeLayers)
{
    const Bytes full = Content(1200);
    const Bytes five = Content(500);
    Bytes fivePadded = five;
    // The 500 bytes fill layer 1 and a quarter of layer 2; the remaining 700 bytes are expected to
    // be zero.
    fivePadded.resize(1200, 0);
    const Bytes more = Content(2000);
    Bytes corrupt = Compress(full);
    // Damage the deflate data well after its start: what was inflated before stays.
    for (size_t i = corrupt.size() / 2; i < corrupt.size(); ++i) {
        corrupt[i] = static_cast<unsigned char>(corrupt[i] ^ 0x5a);
    }
    Bytes truncated = Compress(full);
    // Half a stream has neither its end nor its checksum, so inflation runs out of input instead
    // of meeting bad data.
    truncated.resize(truncated.size() / 2);

    const MapRow rows[] = {
        {"exactly 1200 bytes", Compress(full), full},
        {"500 bytes: layer 1 and 100 bytes of layer 2", Compress(five), fivePadded},
        {"2000 bytes: the rest is discarded", Compress(more), Bytes(more.begin(), more.begin() + 1200)},
        {"length 0", Bytes(), Bytes(1200, 0)},
        {"not a zlib stream", FromHex("00 11 22 33 44 55 66 77"), Bytes(1200, 0)},
    };
    for (const MapRow& row : rows) {
        // A stream longer than the DATA array would be refused while reading, and the row would no
        // longer test inflation.
        ASSERT_LE(row.data.size(), static_cast<size_t>(Event::Map::kDataCapacity)) << row.name;
        Event::Map map;
        ASSERT_TRUE(ReadAndExecute(map, MapFrame(row.data, static_cast<int>(row.data.size())))) << row.name;
        EXPECT_EQ(map.GetX(), 11) << row.name;
        EXPECT_EQ(map.GetY(), 22) << row.name;
        EXPECT_EQ(map.GetDataLength(), static_cast<int>(row.data.size())) << row.name;
        EXPECT_TRUE(Layers(map) == row.expectedLayers) << row.name;
    }

    // Damaged streams: no crash, and the layers hold a prefix of the content, the rest zero.
    const Bytes damaged[] = {corrupt, truncated};
    for (const Bytes& data : damaged) {
        Event::Map map;
        ASSERT_TRUE(ReadAndExecute(map, MapFrame(data, static_cast<int>(data.size()))));
        const Bytes layers = Layers(map);
        // Counts the leading bytes that agree with the undamaged content. The exact stopping point
        // depends on the stream, so the test only requires it to lie strictly between 0 and 1200.
        size_t same = 0;
        while (same < layers.size() && layers[same] == full[same]) {
            ++same;
        }
        EXPECT_GT(same, 0u) << "something was inflated before the damage";
        EXPECT_LT(same, layers.size()) << "the damage stopped the output";
    }
}

TEST(MapEvent, DataLengthsOutsideTheArrayAreRefused)
{
    struct Row {
        const char* name;
        int dataBytes;
        int declared;
        bool accepted;
    };
    // 1203 is the last length that fits. The last two rows carry only 4 real bytes, so it is the
    // declared length that has to be rejected.
    const Row rows[] = {
        {"1203 bytes fit", 1203, 1203, true},
        {"1204 bytes do not", 1204, 1204, false},
        {"negative length", 4, -4, false},
        {"length 32767", 4, 32767, false},
    };
    for (const Row& row : rows) {
        Event::Map map;
        // The filler is not a zlib stream, but that does not matter here: acceptance depends on
        // how the frame reads, not on whether its data inflates.
        const Bytes data(static_cast<size_t>(row.dataBytes), 0x33);
        EXPECT_EQ(ReadAndExecute(map, MapFrame(data, row.declared)), row.accepted) << row.name;
        EXPECT_LE(map.GetDataLength(), Event::Map::kDataCapacity) << row.name;
        EXPECT_GE(map.GetDataLength(), 0) << row.name;
        // A refused length must not be left behind in the message; it stays at 0.
        EXPECT_EQ(map.GetDataLength(), row.accepted ? row.dataBytes : 0) << row.name;
    }
}

TEST(MapEvent, SetDataKeepsWithinTheArray)
{
    Event::Map map;
    // The buffer really holds 1204 bytes, so even the oversized call points at valid memory. The
    // refused calls come first, so that the length of 0 proves they stored nothing.
    const Bytes data(1204, 1);
    EXPECT_FALSE(map.SetData(data.data(), 1204));
    EXPECT_FALSE(map.SetData(data.data(), -1));
    EXPECT_EQ(map.GetDataLength(), 0);
    EXPECT_TRUE(map.SetData(data.data(), 1203));
    EXPECT_EQ(map.GetDataLength(), 1203);
}

TEST(OverlayEvent, CarriesVersionAndOverlayBeforeDataAndInflatesTwoLayers)
{
    const Bytes content = Content(800);
    Event::Overlay overlay;
    // A new overlay has version -1 until a frame has been read, which tells it apart from the 3
    // received below.
    EXPECT_EQ(overlay.GetVersion(), -1);
    ASSERT_TRUE(ReadAndExecute(overlay, OverlayFrame(Compress(content))));
    EXPECT_EQ(overlay.GetX(), 1);
    EXPECT_EQ(overlay.GetY(), 2);
    EXPECT_EQ(overlay.GetVersion(), 3);
    EXPECT_EQ(overlay.GetOverlay(), 4);
    EXPECT_TRUE(Bytes(overlay.GetLayer(0), overlay.GetLayer(0) + 400) ==
                Bytes(content.begin(), content.begin() + 400));
    EXPECT_TRUE(Bytes(overlay.GetLayer(1), overlay.GetLayer(1) + 400) ==
                Bytes(content.begin() + 400, content.end()));
}

TEST(OverlayEvent, DataAbove802IsRefused)
{
    // The overlay's limit is lower than the map's: 802 bytes are accepted and 803 refused, with
    // the length left at 0. As in the map test, the data need not inflate.
    Event::Overlay at;
    EXPECT_TRUE(ReadAndExecute(at, OverlayFrame(Bytes(802, 9))));
    Event::Overlay over;
    EXPECT_FALSE(ReadAndExecute(over, OverlayFrame(Bytes(803, 9))));
    EXPECT_EQ(over.GetDataLength(), 0);
}

TEST(MapEvent, SentMapRoundTripsThroughTheFactory)
{
    // Built for sending with real compressed data, framed, parsed by a factory and executed.
    const Bytes content = Content(1200);
    const Bytes data = Compress(content);
    Event::Map sent;
    // The negative X checks that the sign survives the four-byte field in both directions.
    sent.SetPosition(-5, 6);
    ASSERT_TRUE(sent.SetData(data.data(), static_cast<int>(data.size())));
    GameThread out;
    RingPeer outPeer(out);
    BeginCapture();
    ASSERT_TRUE(sent.BufMessage(&out, true));
    // Drain takes the encoded bytes from the sending side, header included, which is the form
    // ReadAndExecute expects. Unlike the hand-built frames, this one shows that the message's own
    // writer and reader agree.
    const Bytes frame = outPeer.Drain();
    EndCapture();

    Event::Map received;
    ASSERT_TRUE(ReadAndExecute(received, frame));
    EXPECT_EQ(received.GetX(), -5);
    EXPECT_EQ(received.GetY(), 6);
    EXPECT_TRUE(Layers(received) == content);
}

} // namespace
