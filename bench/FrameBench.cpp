// Frames through the client's rings and the game's factory. A stream of server events goes into a
// loopback TCP socket, is read into the I/O thread's input ring with Receive() and is parsed, read
// and executed by the EventFactory, as the connection and event threads do it (here on one thread,
// so that the numbers are CPU cost, not scheduling). The same stream is also measured through the
// socket alone, through the ring alone, and as a plain memcpy through an 8000-byte buffer.
#include "bench/QuietDiagnostics.h"
#include "bench/RatioReporter.h"

#include "client/game/EventFactory.h"
#include "client/iotm/IOThread.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One iteration moves this much of the stream (whole frames only): several ring turns per
// iteration, as a busy connection has.
constexpr size_t kChunkBytes = 32 * 1024;

constexpr uint16_t kSayId = 20002;
constexpr uint16_t kPositionId = 20008;

// ---- the stream, written from the wire format ----

void PutLE16(std::vector<unsigned char>& out, uint16_t value)
{
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

void PutLE32(std::vector<unsigned char>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<unsigned char>((value >> shift) & 0xFF));
    }
}

void PutString(std::vector<unsigned char>& out, const std::string& text)
{
    PutLE16(out, static_cast<uint16_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

// An event body starts with SUBTYPE (Byte) and TICKS (Long). Ticks 0 lies before the game clock,
// so the factory executes every event at once instead of holding it.
std::vector<unsigned char> EventBody()
{
    std::vector<unsigned char> body;
    body.push_back(0);
    PutLE32(body, 0);
    return body;
}

void PutFrame(std::vector<unsigned char>& out, uint16_t id, const std::vector<unsigned char>& body)
{
    out.push_back(0x02);
    PutLE16(out, id);
    PutLE16(out, static_cast<uint16_t>(body.size() + 4));
    out.insert(out.end(), body.begin(), body.end());
}

std::vector<unsigned char> PositionFrame(int n)
{
    std::vector<unsigned char> body = EventBody();
    PutLE32(body, static_cast<uint32_t>(n % 16));
    PutLE32(body, static_cast<uint32_t>(100 + n % 50));
    PutLE32(body, static_cast<uint32_t>(200 + n % 70));
    std::vector<unsigned char> frame;
    PutFrame(frame, kPositionId, body);
    return frame;
}

// A chat line: executing it writes its "### " log line (and flushes standard output).
std::vector<unsigned char> SayFrame(int n)
{
    std::vector<unsigned char> body = EventBody();
    PutString(body, "player" + std::to_string(n % 10));
    PutString(body, "a chat line of ordinary length, number " + std::to_string(n));
    std::vector<unsigned char> frame;
    PutFrame(frame, kSayId, body);
    return frame;
}

enum StreamKind {
    kPositions = 0,
    kSays = 1,
    // Seven positions to one chat line: the shape of a game in progress.
    kMixed = 2,
};

struct Stream {
    std::vector<unsigned char> bytes;
    int64_t frames = 0;
};

Stream BuildStream(int kind)
{
    Stream stream;
    for (int n = 0;; ++n) {
        bool say = kind == kSays || (kind == kMixed && n % 8 == 7);
        std::vector<unsigned char> frame = say ? SayFrame(n) : PositionFrame(n);
        if (stream.bytes.size() + frame.size() > kChunkBytes) {
            break;
        }
        stream.bytes.insert(stream.bytes.end(), frame.begin(), frame.end());
        ++stream.frames;
    }
    return stream;
}

const char* StreamName(int kind)
{
    switch (kind) {
    case kPositions:
        return "positions";
    case kSays:
        return "says";
    default:
        return "mixed";
    }
}

// ---- a loopback TCP connection, as the client has with its server ----

class LoopbackPair {
public:
    LoopbackPair()
    {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 1) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            Close(listener);
            return;
        }
        m_server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_server >= 0 && connect(m_server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            m_client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
        Close(listener);
        if (m_client < 0) {
            Close(m_server);
            m_server = -1;
            return;
        }
        int one = 1;
        setsockopt(m_server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Both ends non-blocking: the one thread that plays server and client must never wait on
        // either side.
        fcntl(m_server, F_SETFL, fcntl(m_server, F_GETFL) | O_NONBLOCK);
        fcntl(m_client, F_SETFL, fcntl(m_client, F_GETFL) | O_NONBLOCK);
    }
    ~LoopbackPair()
    {
        Close(m_server);
        Close(m_client);
    }
    LoopbackPair(const LoopbackPair&) = delete;
    LoopbackPair& operator=(const LoopbackPair&) = delete;

    bool IsOk() const { return m_server >= 0 && m_client >= 0; }
    int Server() const { return m_server; }
    int Client() const { return m_client; }

    // Offers the rest of the data to the socket; returns how much it took (0 when it is full).
    size_t Offer(const unsigned char* data, size_t length)
    {
        ssize_t n = send(m_server, data, length, MSG_NOSIGNAL);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }

private:
    static void Close(int fd)
    {
        if (fd >= 0) {
            close(fd);
        }
    }

    int m_server = -1;
    int m_client = -1;
};

// An I/O thread whose own thread never runs: the benchmark drives Receive() and the factory itself.
class ParkedIOThread : public iotm::IOThread {
public:
    ParkedIOThread() : iotm::IOThread(false) {}
    ~ParkedIOThread() override { Stop(); }
    void Run() override {}
};

// Moves one chunk from the server end into the ring, handing every read to consume(thread).
template <typename Consume>
bool PumpChunk(LoopbackPair& pair, ParkedIOThread& thread, const Stream& stream, Consume consume)
{
    const size_t total = stream.bytes.size();
    size_t written = 0;
    size_t received = 0;
    // Bounded: every round either moves bytes or finds the socket momentarily empty; a stall of
    // this many empty rounds in a row means the connection is broken.
    int idleRounds = 0;
    while (received < total && idleRounds < 1000000) {
        if (written < total) {
            written += pair.Offer(stream.bytes.data() + written, total - written);
        }
        int n = thread.Receive();
        if (n > 0) {
            received += static_cast<size_t>(n);
            idleRounds = 0;
        } else {
            ++idleRounds;
        }
        consume(thread);
    }
    return received == total;
}

// ---- benchmarks ----

// Socket, ring and factory: what one message costs the client from recv to Execute and delete,
// diagnostics included.
void BM_RingsAndFactory(benchmark::State& state)
{
    const Stream stream = BuildStream(static_cast<int>(state.range(0)));
    LoopbackPair pair;
    ParkedIOThread thread;
    thread.SetSocket(pair.Client());
    EventFactory factory;
    bool ok = pair.IsOk();
    for (auto _ : state) {
        ok = ok && PumpChunk(pair, thread, stream, [&factory](ParkedIOThread& t) { factory.Parse(&t); });
    }
    thread.SetSocket(-1);
    if (!ok || thread.GetInputLength() != 0 || factory.GetState() != iotm::IOFactory::kSeekStart) {
        state.SkipWithError("the stream was not parsed to its end");
        return;
    }
    state.SetLabel(StreamName(static_cast<int>(state.range(0))));
    state.SetItemsProcessed(state.iterations() * stream.frames);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.bytes.size()));
}

// Socket and ring, no factory: Receive() and ReadData() of the same bytes.
void BM_RingsOnly(benchmark::State& state)
{
    const Stream stream = BuildStream(static_cast<int>(state.range(0)));
    LoopbackPair pair;
    ParkedIOThread thread;
    thread.SetSocket(pair.Client());
    bool ok = pair.IsOk();
    unsigned char sink[iotm::IOThread::kRingSize];
    for (auto _ : state) {
        ok = ok && PumpChunk(pair, thread, stream, [&sink](ParkedIOThread& t) {
                 int queued = t.GetInputLength();
                 if (queued > 0) {
                     t.ReadData(sink, queued);
                     benchmark::DoNotOptimize(sink);
                 }
             });
    }
    thread.SetSocket(-1);
    if (!ok || thread.GetInputLength() != 0) {
        state.SkipWithError("the stream was not read to its end");
        return;
    }
    state.SetLabel(StreamName(static_cast<int>(state.range(0))));
    state.SetItemsProcessed(state.iterations() * stream.frames);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.bytes.size()));
}

// The socket alone: the same send and recv calls into a plain 8000-byte buffer.
void BM_SocketOnly(benchmark::State& state)
{
    const Stream stream = BuildStream(static_cast<int>(state.range(0)));
    LoopbackPair pair;
    bool ok = pair.IsOk();
    unsigned char buffer[iotm::IOThread::kRingSize];
    const size_t total = stream.bytes.size();
    for (auto _ : state) {
        size_t written = 0;
        size_t received = 0;
        int idleRounds = 0;
        while (ok && received < total && idleRounds < 1000000) {
            if (written < total) {
                written += pair.Offer(stream.bytes.data() + written, total - written);
            }
            ssize_t n = recv(pair.Client(), buffer, sizeof buffer, 0);
            if (n > 0) {
                received += static_cast<size_t>(n);
                idleRounds = 0;
            } else {
                ++idleRounds;
            }
            benchmark::DoNotOptimize(buffer);
        }
        ok = ok && received == total;
    }
    if (!ok) {
        state.SkipWithError("the stream did not arrive");
        return;
    }
    state.SetLabel(StreamName(static_cast<int>(state.range(0))));
    state.SetItemsProcessed(state.iterations() * stream.frames);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.bytes.size()));
}

// The floor: the same bytes copied through an 8000-byte buffer, one ring's worth at a time.
void BM_Memcpy(benchmark::State& state)
{
    const Stream stream = BuildStream(static_cast<int>(state.range(0)));
    unsigned char buffer[iotm::IOThread::kRingSize];
    const size_t total = stream.bytes.size();
    for (auto _ : state) {
        for (size_t offset = 0; offset < total; offset += sizeof buffer) {
            size_t length = std::min(sizeof buffer, total - offset);
            std::memcpy(buffer, stream.bytes.data() + offset, length);
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetLabel(StreamName(static_cast<int>(state.range(0))));
    state.SetItemsProcessed(state.iterations() * stream.frames);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.bytes.size()));
}

void StreamArgs(benchmark::internal::Benchmark* b)
{
    b->ArgName("stream")->Arg(kPositions)->Arg(kSays)->Arg(kMixed);
    b->Setup(bench::QuietDiagnostics::Setup)->Teardown(bench::QuietDiagnostics::Teardown);
}

// The same run with standard output fully buffered instead of line-buffered as in the client: what
// the diagnostics cost when each line is not a write of its own.
void FullyBufferedStreamArgs(benchmark::internal::Benchmark* b)
{
    b->ArgName("stream")->Arg(kPositions)->Arg(kSays)->Arg(kMixed);
    b->Setup(bench::QuietDiagnostics::SetupFullyBuffered)->Teardown(bench::QuietDiagnostics::Teardown);
}

BENCHMARK(BM_RingsAndFactory)->Apply(StreamArgs);
BENCHMARK(BM_RingsAndFactory)->Name("BM_RingsAndFactoryFullyBuffered")->Apply(FullyBufferedStreamArgs);
BENCHMARK(BM_RingsOnly)->Apply(StreamArgs);
BENCHMARK(BM_SocketOnly)->Apply(StreamArgs);
BENCHMARK(BM_Memcpy)->Apply(StreamArgs);

} // namespace

int main(int argc, char** argv)
{
    using bench::RatioReporter;
    RatioReporter reporter;
    const char* names[] = {"positions", "says", "mixed"};
    for (int i = 0; i < 3; ++i) {
        const std::string arg = "/stream:" + std::to_string(i);
        const std::string stream = names[i];
        reporter.AddRatio({stream + ": memcpy bytes/s over rings+factory bytes/s", "BM_Memcpy" + arg,
                           "BM_RingsAndFactory" + arg, RatioReporter::kBytesRate, 0, 0});
        reporter.AddRatio({stream + ": rings+factory time over socket-only time", "BM_RingsAndFactory" + arg,
                           "BM_SocketOnly" + arg, RatioReporter::kTime, 0, 0});
        reporter.AddRatio({stream + ": rings-only time over socket-only time", "BM_RingsOnly" + arg,
                           "BM_SocketOnly" + arg, RatioReporter::kTime, 0, 0});
        reporter.AddRatio({stream + ": line-buffered over fully buffered diagnostics, time",
                           "BM_RingsAndFactory" + arg, "BM_RingsAndFactoryFullyBuffered" + arg,
                           RatioReporter::kTime, 0, 0});
    }
    return reporter.Main(argc, argv);
}
