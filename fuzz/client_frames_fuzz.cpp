// libFuzzer target for the client's frame parser: arbitrary bytes, cut into arbitrary pieces, are
// pushed into an I/O thread's frame reader and parsed by a factory that creates every game message class,
// reads it (nested server entries included), executes it (map and overlay inflation included), answers forms
// in text mode and queues the replies. An unknown id is dropped, never fatal here.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "client/game/CommandSay.h"
#include "client/game/Form.h"
#include "client/game/MessageTable.h"
#include "client/iotm/FrameReader.h"
#include "client/iotm/IOFactory.h"
#include "client/iotm/IOThread.h"
#include "client/platform/LogText.h"

namespace {

// The log formats its text as usual and drops it.
void DropLog(const char*, bool)
{
}
const bool g_logSinkInstalled = (SetLogSink(DropLog), true);

// Every class the server sends, and the client's own chat command, which a hostile peer may echo.
iotm::IOMessage* CreateMessage(short id)
{
    if (static_cast<unsigned short>(id) == Command::Say::kId) {
        return new Command::Say("", id);
    }
    return MessageTable::NewAny(id);
}

class FuzzThread : public iotm::IOThread {
public:
    FuzzThread() : iotm::IOThread(false) {}
    iotm::IOMessage* GetClass(short id) override { return CreateMessage(id); }
    const char* GetClassName() override { return "FuzzThread"; }
};

// Drains a thread's output ring through its socket pair.
void DrainOutput(iotm::IOThread& thread, int peer)
{
    unsigned char sink[8192];
    for (int i = 0; i < 64 && thread.GetOutputLength() > 0; ++i) {
        if (thread.Send() < 0) {
            return;
        }
        while (recv(peer, sink, sizeof sink, MSG_DONTWAIT) > 0) {
        }
    }
}

class FuzzFactory : public iotm::IOFactory {
public:
    FuzzFactory(iotm::IOThread& reply, int replyPeer, const uint8_t* lines, size_t lineBytes)
        : m_reply(reply), m_replyPeer(replyPeer), m_lines(lines), m_lineBytes(lineBytes)
    {
    }
    iotm::IOMessage* GetClass(short id) override { return CreateMessage(id); }

protected:
    void Dispatch(iotm::IOThread* thread, iotm::IOMessage* message) override
    {
        if (message->GetKind() != iotm::kKindForm) {
            iotm::IOFactory::Dispatch(thread, message);
            return;
        }
        // A form: the text-mode dialogue with lines taken from the input, then the reply.
        message->SetIOThread(thread);
        if (auto* form = dynamic_cast<Form::Form*>(message)) {
            form->FormCreateDialog(nullptr);
        }
        for (int step = 0; step < 4; ++step) {
            char line[16] = {};
            for (size_t i = 0; i + 1 < sizeof line && m_lineBytes > 0; ++i) {
                const char c = static_cast<char>(*m_lines);
                ++m_lines;
                --m_lineBytes;
                if (c == '\n') {
                    break;
                }
                line[i] = c;
            }
            message->Prompt();
            message->Input(line);
        }
        m_reply.SendMessage(message);
        DrainOutput(m_reply, m_replyPeer);
        delete message;
    }

private:
    iotm::IOThread& m_reply;
    int m_replyPeer;
    const uint8_t* m_lines;
    size_t m_lineBytes;
};

bool MakePair(int fds[2])
{
    return socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The messages describe every variable on standard output; the fuzzer does not need it.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        return 0;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    // Byte 0 shapes the reads, the last quarter answers forms, the rest is the stream.
    const unsigned seed = data[0];
    const size_t lineBytes = (size - 1) / 4;
    const uint8_t* stream = data + 1;
    const size_t streamBytes = size - 1 - lineBytes;

    int out[2];
    if (!MakePair(out)) {
        return 0;
    }
    {
        FuzzThread thread;
        FuzzThread reply;
        reply.SetSocket(out[0]);
        FuzzFactory factory(reply, out[1], stream + streamBytes, lineBytes);
        iotm::FrameReader& reader = thread.GetReader();

        size_t fed = 0;
        unsigned state = seed * 2654435761u + 1;
        while (fed < streamBytes) {
            state = state * 1103515245u + 12345u;
            const size_t piece =
                std::min<size_t>(1 + (state >> 8) % (seed < 128 ? 16 : 3000), streamBytes - fed);
            // Push the piece, parsing whenever the ring is full, then parse once more.
            size_t pushed = 0;
            for (int i = 0; pushed < piece && i < 64; ++i) {
                const int n = reader.Push(stream + fed + pushed, static_cast<int>(piece - pushed));
                if (n == 0) {
                    factory.Parse(&thread);
                }
                pushed += static_cast<size_t>(n);
            }
            if (pushed < piece) {
                break;
            }
            fed += piece;
            factory.Parse(&thread);
        }
        reply.SetSocket(-1);
    }
    close(out[0]);
    close(out[1]);
    return 0;
}

// The forms' dialog openers reach the main window; the fuzzer passes none, so the window's two
// entry points only have to exist.
#include "client/shell/MainWindow.h"

void MainWindow::ShowLoginDialog(Form::Form*)
{
}
void MainWindow::ShowPlayerDialog(Form::Form*, const std::vector<std::string>&)
{
}
