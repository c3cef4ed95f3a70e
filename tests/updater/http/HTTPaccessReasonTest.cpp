// The reasons of failed connections: the text of each cause, directly and through a proxy, the
// time-out in seconds, names from the URL kept to printable text, and the note written once.
#include "updater/http/HTTPaccessReason.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class Reason : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = Socket_GetTimeout();
        HTTPaccess_Init(&http, buffer, sizeof buffer);
        http.target.host = "files.example";
        http.target.port = 8080;
        // The record is the thread's: a reason left by an earlier test is not this one's.
        LastError_Clear();
    }
    void TearDown() override { Socket_SetTimeout(saved); }

    int saved = 0;
    char buffer[64];
    HTTPaccess http;
};

TEST_F(Reason, EveryCauseDirectlyAndThroughAProxy)
{
    struct Row {
        HTTPaccess_ReasonKind kind;
        const char* detail;
        const char* direct;
        const char* proxied;
    } rows[] = {
        {HTTPaccess_ReasonResolve, "Name or service not known",
         "cannot resolve files.example: Name or service not known",
         "cannot resolve proxy cache.lan: Name or service not known"},
        {HTTPaccess_ReasonRefused, nullptr, "connection refused by files.example:8080",
         "connection refused by proxy cache.lan:3128"},
        {HTTPaccess_ReasonConnect, "Network is unreachable",
         "cannot connect to files.example:8080: Network is unreachable",
         "cannot connect to proxy cache.lan:3128: Network is unreachable"},
        {HTTPaccess_ReasonConnectTimedOut, nullptr,
         "timed out: no connection to files.example:8080 within 60 s",
         "timed out: no connection to proxy cache.lan:3128 within 60 s"},
        {HTTPaccess_ReasonReceiveTimedOut, nullptr, "timed out: no data from files.example:8080 for 60 s",
         "timed out: no data from proxy cache.lan:3128 for 60 s"},
        {HTTPaccess_ReasonSendTimedOut, nullptr, "timed out: files.example:8080 took no data for 60 s",
         "timed out: proxy cache.lan:3128 took no data for 60 s"},
        {HTTPaccess_ReasonCertificate, "certificate has expired",
         "TLS failure with files.example:8080: certificate verify failed (certificate has expired)",
         "TLS failure with files.example:8080 through proxy cache.lan:3128: certificate verify failed "
         "(certificate has expired)"},
        {HTTPaccess_ReasonTls, "wrong version number",
         "TLS failure with files.example:8080: wrong version number",
         "TLS failure with files.example:8080 through proxy cache.lan:3128: wrong version number"},
    };
    Socket_SetTimeout(60000);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.direct);
        http.target.proxyHost = nullptr;
        HTTPaccess_SetReason(&http, row.kind, row.detail);
        EXPECT_STREQ(LastError_Get()->text, row.direct);
        http.target.proxyHost = "cache.lan";
        http.target.proxyPort = 3128;
        HTTPaccess_SetReason(&http, row.kind, row.detail);
        EXPECT_STREQ(LastError_Get()->text, row.proxied);
    }
}

// Beside its text, the record names the cause and the peer the connection went to: the proxy when
// there is one.
TEST_F(Reason, TheRecordNamesTheCauseAndThePeer)
{
    HTTPaccess_SetReason(&http, HTTPaccess_ReasonRefused, nullptr, ECONNREFUSED);
    const LastError* last = LastError_Get();
    EXPECT_EQ(last->code, LastError_Refused);
    EXPECT_EQ(last->sysErrno, ECONNREFUSED);
    EXPECT_STREQ(last->host, "files.example");
    EXPECT_EQ(last->port, 8080);
    http.target.proxyHost = "cache.lan";
    http.target.proxyPort = 3128;
    HTTPaccess_SetReason(&http, HTTPaccess_ReasonCertificate, "certificate has expired");
    EXPECT_EQ(last->code, LastError_Certificate);
    EXPECT_EQ(last->sysErrno, 0);
    EXPECT_STREQ(last->host, "cache.lan");
    EXPECT_EQ(last->port, 3128);
}

// A reason is a connection's: clearing it for a new attempt leaves another layer's failure alone.
TEST_F(Reason, ClearingLeavesOtherLayersFailures)
{
    HTTPaccess_SetReason(&http, HTTPaccess_ReasonRefused, nullptr);
    HTTPaccess_ClearReason();
    EXPECT_EQ(LastError_Get()->code, LastError_None);
    LastError_SetErrno(LastError_File, ENOSPC);
    HTTPaccess_ClearReason();
    EXPECT_EQ(LastError_Get()->code, LastError_File);
    // Nor is it written as a connection's reason.
    HTTPaccess_ReportReason(&http);
    EXPECT_EQ(LastError_Get()->code, LastError_File);
    LastError_Clear();
}

TEST_F(Reason, TheTimeOutInSeconds)
{
    const struct {
        int milliseconds;
        const char* text;
    } rows[] = {
        {1000, "timed out: no data from files.example:8080 for 1 s"},
        {3600000, "timed out: no data from files.example:8080 for 3600 s"},
        {1500, "timed out: no data from files.example:8080 for 1.5 s"},
        {200, "timed out: no data from files.example:8080 for 0.2 s"},
        {1, "timed out: no data from files.example:8080 for 0.001 s"},
    };
    for (const auto& row : rows) {
        Socket_SetTimeout(row.milliseconds);
        HTTPaccess_SetReason(&http, HTTPaccess_ReasonReceiveTimedOut, nullptr);
        EXPECT_STREQ(LastError_Get()->text, row.text) << row.milliseconds;
    }
}

TEST_F(Reason, NamesAndDetailsReachTheTerminalAsPrintableText)
{
    // A host name as a URL may carry it: an escape sequence, a line end, bytes above ASCII.
    http.target.host = "evil\x1b]0;owned\x07\r\nhost\xc3\xa9";
    HTTPaccess_SetReason(&http, HTTPaccess_ReasonResolve, "bad\ttext\x7f");
    EXPECT_STREQ(LastError_Get()->text, "cannot resolve evil?]0;owned???host??: bad?text?");
    // A name too long for the buffer is cut, and the text stays terminated.
    std::string longName(1000, 'n');
    http.target.host = longName.c_str();
    HTTPaccess_SetReason(&http, HTTPaccess_ReasonRefused, nullptr);
    EXPECT_EQ(std::string(LastError_Get()->text),
              "connection refused by " + longName.substr(0, kLastErrorTextSize - 23));
}

TEST_F(Reason, TheNoteIsWrittenOnceAndOnlyInThePlainStyle)
{
    for (int statusLines = 0; statusLines <= 1; ++statusLines) {
        SCOPED_TRACE(statusLines);
        char* outText = nullptr;
        char* errText = nullptr;
        size_t outSize = 0;
        size_t errSize = 0;
        Reporter reporter;
        Reporter_Init(&reporter, statusLines, 0);
        reporter.out = open_memstream(&outText, &outSize);
        reporter.err = open_memstream(&errText, &errSize);
        http.reporter = &reporter;
        HTTPaccess_ReportReason(&http); // nothing known: nothing written
        HTTPaccess_SetReason(&http, HTTPaccess_ReasonRefused, nullptr);
        HTTPaccess_ReportReason(&http);
        HTTPaccess_ReportReason(&http);
        EXPECT_EQ(LastError_Get()->text[0], '\0');
        fclose(reporter.out);
        fclose(reporter.err);
        EXPECT_EQ(std::string(outText, outSize), "");
        EXPECT_EQ(std::string(errText, errSize),
                  statusLines ? "" : "connection refused by files.example:8080\n");
        free(outText);
        free(errText);
    }
}

} // namespace
