// Test helper: a transport for the HTTP record that serves a response from a list of pieces (one
// receive never crosses the end of a piece) and records what is sent, so that parsers can be fed a
// stream cut at any place. Also the table runner that cuts an input whole, byte by byte and at
// every offset.
#pragma once

#include "updater/http/HTTPaccess.h"

#include <functional>
#include <string>
#include <vector>

class FakeTransport {
public:
    explicit FakeTransport(std::vector<std::string> pieces = {});

    // Installs the transport in the record (and gives it a socket handle that is never used).
    void Attach(HTTPaccess* http);

    // After the last piece a receive answers this: 0 (peer closed) unless set to -1 (failure).
    void SetEndResult(int result) { m_endResult = result; }
    // Makes every send fail.
    void SetSendFails(bool fails) { m_sendFails = fails; }

    const std::string& GetSent() const { return m_sent; }
    int GetReceives() const { return m_receives; }
    // Whether every piece was received.
    bool IsDrained() const { return m_piece >= m_pieces.size(); }

private:
    static int Send(void* context, SOCKET sock, const char* data, int length);
    static int Receive(void* context, SOCKET sock, char* data, int length);

    HTTPaccess_Transport m_transport;
    std::vector<std::string> m_pieces;
    size_t m_piece = 0;
    size_t m_offset = 0;
    int m_endResult = 0;
    bool m_sendFails = false;
    int m_receives = 0;
    std::string m_sent;
};

// The ways a stream is cut for the parser tables: whole, one byte per receive, and two pieces split
// at every offset. Each comes with a name for failure messages.
struct Split {
    std::string name;
    std::vector<std::string> pieces;
};
std::vector<Split> AllSplits(const std::string& input);

// Collects body blocks; refuses the block numbered refuseAt (1-based) when set.
struct BodySink {
    std::string body;
    int blocks = 0;
    int emptyBlocks = 0;
    int refuseAt = 0;
    size_t longest = 0; // the longest body collected, over every start again
    static int Collect(void* context, const char* data, int length);
};
