// Lists of ranges against Debian's web servers and cache on loopback: nginx, Apache, lighttpd,
// Caddy and Varnish (in front of nginx) each answer in a form of their own (multipart, coalesced,
// single parts, or the whole file), and the bytes must come out exact whatever the form; Python's
// file server ignores Range and is answered as such.
#include "FakeTransport.h"
#include "ServerProcess.h"
#include "updater/http/HTTPaccess.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

std::string Pattern(size_t size)
{
    std::string data;
    data.reserve(size);
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        data += static_cast<char>(x >> 24);
    }
    return data;
}

const std::string kFile = Pattern(300000);

struct Collected {
    const std::vector<HTTPaccess_ByteRange>* ranges;
    std::vector<std::string> bytes;
    int faults = 0;
    static int Collect(void* context, int index, int64_t offset, const char* data, int length)
    {
        Collected* self = static_cast<Collected*>(context);
        if (index < 0 || index >= static_cast<int>(self->ranges->size())) {
            self->faults += 1;
            return 1;
        }
        std::string& got = self->bytes[static_cast<size_t>(index)];
        if (offset != static_cast<int64_t>(got.size())) {
            self->faults += 1;
        }
        got.append(data, static_cast<size_t>(length));
        return 0;
    }
};

// The forms an answer came in over the rounds of one list.
struct Outcome {
    std::vector<HTTPaccess_RangesAnswer> answers;
    int status = 0; // of the last answer
    bool exact = false;
};

// Asks for the list as a caller falls back: until every range is whole, a Partly answer is followed
// by a request for the ranges still missing, and a 416 to a list of several by one request for each
// range (at most 100 rounds). Stops at any other answer.
Outcome FetchList(HTTPaccess* http, const char* uri, const std::vector<HTTPaccess_ByteRange>& ranges)
{
    Outcome outcome;
    Collected collected{&ranges, std::vector<std::string>(ranges.size())};
    std::vector<int> missing;
    for (size_t i = 0; i < ranges.size(); ++i) {
        missing.push_back(static_cast<int>(i));
    }
    const HTTPaccess_Request request = {static_cast<int64_t>(kFile.size()), 0, nullptr, nullptr};
    bool oneByOne = false;
    for (int round = 0; round < 100 && !missing.empty(); ++round) {
        std::vector<HTTPaccess_ByteRange> asked;
        for (int index : missing) {
            asked.push_back(ranges[static_cast<size_t>(index)]);
        }
        if (oneByOne) {
            asked.resize(1);
        }
        // The answer's indexes are into the list asked this round.
        std::vector<std::string> got(asked.size());
        Collected roundSink{&asked, got};
        HTTPaccess_RangesResult result;
        HTTPaccess_GetRanges(http, uri, &request, asked.data(), static_cast<int>(asked.size()),
                             Collected::Collect, &roundSink, &result);
        outcome.answers.push_back(result.answer);
        outcome.status = result.status;
        collected.faults += roundSink.faults;
        std::vector<int> still;
        if (result.answer == HTTPaccess_RangesUnsatisfiable && asked.size() > 1) {
            oneByOne = true;
            continue;
        }
        for (size_t i = 0; i < missing.size(); ++i) {
            if (i >= asked.size()) {
                still.push_back(missing[i]);
                continue;
            }
            const HTTPaccess_ByteRange& range = asked[i];
            if (static_cast<int64_t>(roundSink.bytes[i].size()) == range.last - range.first + 1) {
                collected.bytes[static_cast<size_t>(missing[i])] = roundSink.bytes[i];
            } else {
                still.push_back(missing[i]);
            }
        }
        missing = still;
        if (result.answer != HTTPaccess_RangesServed && result.answer != HTTPaccess_RangesPartly) {
            return outcome;
        }
    }
    outcome.exact = missing.empty() && collected.faults == 0;
    for (size_t i = 0; outcome.exact && i < ranges.size(); ++i) {
        const HTTPaccess_ByteRange& range = ranges[i];
        outcome.exact = collected.bytes[i] == kFile.substr(static_cast<size_t>(range.first),
                                                           static_cast<size_t>(range.last - range.first + 1));
    }
    return outcome;
}

// The lists every server is asked for: scattered ranges, neighbours a server may coalesce, one
// bounded range, and the whole file as the two halves.
std::vector<std::vector<HTTPaccess_ByteRange>> Lists()
{
    std::vector<HTTPaccess_ByteRange> many;
    for (int64_t at = 1000; at + 5000 < 300000; at += 9000) {
        many.push_back({at, at + 4999 - at % 7});
    }
    return {
        {{0, 0}, {100, 65635}, {70000, 70001}, {299000, 299999}},
        {{10, 19}, {20, 29}, {31, 40}},
        {{123456, 234567}},
        {{0, 149999}, {150000, 299999}},
        many,
    };
}

struct Server {
    const char* name;
    const char* script;
    bool ignoresRange;
};

class RangeServers : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override
    {
        m_root = MakeTempDir();
        m_work = MakeTempDir();
        WriteWholeFile(m_root + "/file.bin", kFile);
        // Apache, run as root, serves as another user.
        chmod(m_root.c_str(), 0755);
        const Server& server = GetParam();
        std::vector<std::string> arguments = {"--root", m_root, "--workdir", m_work};
        if (std::string(server.script) == "varnish.py") {
            ASSERT_TRUE(m_backend.Start("nginx.py", {"--root", m_root, "--workdir", m_work + "/b"}, true));
            arguments = {"--workdir", m_work, "--backend-port", std::to_string(m_backend.GetPort())};
        }
        ASSERT_TRUE(m_server.Start(server.script, arguments, true)) << server.name << " did not start";
        Socket_Startup(1, 1);
        Reporter_Init(Reporter_Process(), 0, 0);
        HTTPaccess_Init(&http, buffer, sizeof buffer);
        url = "http://127.0.0.1:" + std::to_string(m_server.GetPort()) + "/file.bin";
        ASSERT_EQ(HTTPaccess_SetURL(&http, &url[0], nullptr, &uri), nullptr);
    }
    void TearDown() override
    {
        HTTPaccess_CloseConn(&http);
        m_server.Stop();
        m_backend.Stop();
        RemoveTree(m_root);
        RemoveTree(m_work);
    }
    std::string m_root;
    std::string m_work;
    ServerProcess m_backend;
    ServerProcess m_server;
    char buffer[8192];
    HTTPaccess http;
    std::string url;
    char* uri = nullptr;
};

TEST_P(RangeServers, EveryListArrivesExactOrIsIgnored)
{
    const Server& server = GetParam();
    for (const std::vector<HTTPaccess_ByteRange>& ranges : Lists()) {
        Outcome outcome = FetchList(&http, uri, ranges);
        ASSERT_FALSE(outcome.answers.empty());
        if (server.ignoresRange) {
            EXPECT_EQ(outcome.answers.back(), HTTPaccess_RangesIgnored) << server.name;
            continue;
        }
        EXPECT_TRUE(outcome.exact) << server.name << ": " << ranges.size() << " ranges, last answer "
                                   << outcome.answers.back() << " (status " << outcome.status << ")";
    }
}

TEST_P(RangeServers, RangeBeyondTheFileIsUnsatisfiable)
{
    const Server& server = GetParam();
    // The resource's length is not given, so the list is the server's to judge.
    const HTTPaccess_ByteRange beyond[] = {{400000, 400010}};
    const HTTPaccess_Request request = {-1, 0, nullptr, nullptr};
    Collected sink{nullptr, {}};
    HTTPaccess_RangesResult result;
    HTTPaccess_GetRanges(&http, uri, &request, beyond, 1, Collected::Collect, &sink, &result);
    EXPECT_EQ(result.answer, server.ignoresRange ? HTTPaccess_RangesIgnored : HTTPaccess_RangesUnsatisfiable)
        << server.name;
}

INSTANTIATE_TEST_SUITE_P(
    Debian, RangeServers,
    ::testing::Values(Server{"nginx", "nginx.py", false}, Server{"Apache", "apache.py", false},
                      Server{"lighttpd", "lighttpd.py", false}, Server{"Caddy", "caddy.py", false},
                      Server{"Varnish", "varnish.py", false}, Server{"Python", "python_http.py", true}),
    [](const ::testing::TestParamInfo<Server>& param) { return std::string(param.param.name); });

} // namespace
