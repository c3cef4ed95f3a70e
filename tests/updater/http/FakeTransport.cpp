// Test helper: the piece-serving transport and the splits; see FakeTransport.h.
#include "FakeTransport.h"

#include <cstring>

// Plays the network peer for a record: the constructor fills a callback table with this object as
// its context, Attach points the record at that table, and Receive hands out the pieces through a
// cursor of piece index and offset. The record holds a pointer into this object, so the object
// must stay in place and outlive its use. AllSplits makes the piece lists, and BodySink gathers
// what comes out.
FakeTransport::FakeTransport(std::vector<std::string> pieces) : m_pieces(std::move(pieces))
{
    m_transport.Send = Send;
    m_transport.Receive = Receive;
    m_transport.context = this;
}

void FakeTransport::Attach(HTTPaccess* http)
{
    http->conn.transport = &m_transport;
    http->conn.sock = 1000;
}

int FakeTransport::Send(void* context, SOCKET, const char* data, int length)
{
    FakeTransport* self = static_cast<FakeTransport*>(context);
    if (self->m_sendFails) {
        return -1;
    }
    self->m_sent.append(data, static_cast<size_t>(length));
    return length;
}

int FakeTransport::Receive(void* context, SOCKET, char* data, int length)
{
    FakeTransport* self = static_cast<FakeTransport*>(context);
    self->m_receives += 1;
    // Skips empty pieces as well as used-up ones, since a 0 for an empty piece would read as the
    // peer closing.
    while (self->m_piece < self->m_pieces.size() && self->m_offset >= self->m_pieces[self->m_piece].size()) {
        self->m_piece += 1;
        self->m_offset = 0;
    }
    if (self->m_piece >= self->m_pieces.size()) {
        return self->m_endResult;
    }
    const std::string& piece = self->m_pieces[self->m_piece];
    size_t n = piece.size() - self->m_offset;
    // Pieces "abcd" and "ef" read with length 3 give 3, 1 and then 2 bytes.
    if (n > static_cast<size_t>(length)) {
        n = static_cast<size_t>(length);
    }
    memcpy(data, piece.data() + self->m_offset, n);
    self->m_offset += n;
    return static_cast<int>(n);
}

std::vector<Split> AllSplits(const std::string& input)
{
    std::vector<Split> splits;
    splits.push_back({"whole", {input}});
    Split bytes{"byte by byte", {}};
    for (char c : input) {
        bytes.pieces.push_back(std::string(1, c));
    }
    splits.push_back(bytes);
    // Both parts are non-empty: "abc" gives "a" + "bc" and "ab" + "c".
    for (size_t at = 1; at < input.size(); ++at) {
        splits.push_back({"split at " + std::to_string(at), {input.substr(0, at), input.substr(at)}});
    }
    return splits;
}

int BodySink::Collect(void* context, const char* data, int length)
{
    BodySink* sink = static_cast<BodySink*>(context);
    sink->blocks += 1;
    if (length <= 0) {
        sink->emptyBlocks += 1;
    }
    // The block is already counted, so refuseAt 1 refuses the first one, and its bytes are not
    // added.
    if (sink->refuseAt != 0 && sink->blocks == sink->refuseAt) {
        return 1;
    }
    sink->body.append(data, static_cast<size_t>(length > 0 ? length : 0));
    sink->longest = sink->body.size() > sink->longest ? sink->body.size() : sink->longest;
    return 0;
}
