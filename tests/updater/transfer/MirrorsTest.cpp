// The places files come from: a mirror's URL parses like the command-line URL and names a
// directory, takes the run's proxy but never its credentials; the places are tried in order, the
// list's location first, a place left is skipped by every transfer, and when several threads leave
// the same place one of them is told it did.
#include "updater/transfer/Mirrors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct RunRecord {
    char buffer[512];
    char url[64] = "http://list.example:8080/game/v2/packing.lst";
    char proxy[32] = "proxy:3128";
    HTTPaccess http;
    char* uri = nullptr;
    Mirrors mirrors;

    RunRecord()
    {
        HTTPaccess_Init(&http, buffer, sizeof buffer);
        EXPECT_EQ(HTTPaccess_SetURL(&http, url, proxy, &uri), nullptr);
        http.target.user = "me";
        http.target.password = "secret";
        http.target.addrKnown = 1;
        Mirrors_Init(&mirrors);
    }
    void Locate() { Mirrors_SetLocation(&mirrors, &http, uri, strlen("game/v2/")); }
};

TEST(Mirrors, AUrlParsesLikeTheCommandLinesAndNamesItsDirectory)
{
    const struct {
        const char* url;
        int result;
        const char* dir;  // the URI path of its directory
        const char* name; // as the reports name it
    } rows[] = {
        {"http://m.example/game/", 0, "game/", "http://m.example:80/game/"},
        {"http://m.example/game/packing.lst", 0, "game/", "http://m.example:80/game/"},
        {"HTTPS://m.example:8443/a/b/c", 0, "a/b/", "https://m.example:8443/a/b/"},
        {"http://m.example/", 0, "", "http://m.example:80/"},
        {"http://m.example/top", 0, "", "http://m.example:80/"},
        {"http://m.example/{x}/", 0, "{x}/", "http://m.example:80/%7Bx%7D/"},
        {"ftp://m.example/game/", -1, nullptr, nullptr},
        {"http://m.example", -1, nullptr, nullptr},
        {"http://user:pw@m.example/game/", -1, nullptr, nullptr},
        {"http://m.example:70000/game/", -1, nullptr, nullptr},
        {"m.example/game/", -1, nullptr, nullptr},
    };
    for (const auto& row : rows) {
        RunRecord run;
        std::string url = row.url;
        EXPECT_EQ(Mirrors_Add(&run.mirrors, &run.http, &url[0]), row.result) << row.url;
        EXPECT_EQ(run.mirrors.count, row.result == 0 ? 2 : 1) << row.url;
        if (row.result != 0) {
            continue;
        }
        const MirrorsSource& mirror = run.mirrors.sources[1];
        EXPECT_EQ(std::string(mirror.dir, mirror.dirLength), row.dir) << row.url;
        EXPECT_EQ(mirror.name, row.name) << row.url;
        EXPECT_FALSE(mirror.left) << row.url;
    }
}

TEST(Mirrors, AMirrorTakesTheProxyButNeitherTheCredentialsNorTheAddress)
{
    RunRecord run;
    run.http.http11 = 0;
    char url[] = "http://m.example:81/game/";
    ASSERT_EQ(Mirrors_Add(&run.mirrors, &run.http, url), 0);
    const HTTPaccess& model = run.mirrors.sources[1].model;
    EXPECT_STREQ(model.target.host, "m.example");
    EXPECT_EQ(model.target.port, 81);
    EXPECT_STREQ(model.target.proxyHost, "proxy");
    EXPECT_EQ(model.target.proxyPort, 3128);
    EXPECT_EQ(model.target.user, nullptr);
    EXPECT_EQ(model.target.password, nullptr);
    EXPECT_EQ(model.target.addrKnown, 0);
    EXPECT_EQ(model.http11, 0);
    EXPECT_EQ(model.conn.sock, 0);
    EXPECT_EQ(model.conn.bufSize, static_cast<int>(sizeof run.buffer));
    // The run's own record keeps what it had.
    EXPECT_STREQ(run.http.target.user, "me");
    EXPECT_STREQ(run.http.target.host, "list.example");
}

TEST(Mirrors, PlacesAreTriedInOrderAndALeftOneIsSkipped)
{
    RunRecord run;
    char first[] = "http://a.example/x/";
    char second[] = "http://b.example/y/";
    ASSERT_EQ(Mirrors_Add(&run.mirrors, &run.http, first), 0);
    ASSERT_EQ(Mirrors_Add(&run.mirrors, &run.http, second), 0);
    run.Locate();
    EXPECT_EQ(run.mirrors.sources[0].name, "http://list.example:8080/game/v2/");
    EXPECT_EQ(Mirrors_Next(&run.mirrors, -1), 0);
    EXPECT_EQ(Mirrors_Next(&run.mirrors, 0), 1);
    EXPECT_EQ(Mirrors_Next(&run.mirrors, 1), 2);
    EXPECT_EQ(Mirrors_Next(&run.mirrors, 2), -1);

    EXPECT_TRUE(Mirrors_Leave(&run.mirrors, 0));
    EXPECT_FALSE(Mirrors_Leave(&run.mirrors, 0));
    EXPECT_EQ(Mirrors_Next(&run.mirrors, -1), 1);
    EXPECT_TRUE(Mirrors_Leave(&run.mirrors, 1));
    EXPECT_EQ(Mirrors_Next(&run.mirrors, -1), 2);
    EXPECT_EQ(Mirrors_Next(&run.mirrors, 0), 2);
    EXPECT_TRUE(Mirrors_Leave(&run.mirrors, 2));
    EXPECT_EQ(Mirrors_Next(&run.mirrors, -1), -1);
}

TEST(Mirrors, AFilesUriAtEachPlaceKeepsItsPathBelowTheListsLocation)
{
    RunRecord run;
    char mirror[] = "http://a.example/copy/of/game/packing.lst";
    ASSERT_EQ(Mirrors_Add(&run.mirrors, &run.http, mirror), 0);
    run.Locate();
    const char uri[] = "game/v2/sub/a%20b.dat";
    EXPECT_EQ(Mirrors_Uri(&run.mirrors, 0, uri), uri);
    EXPECT_EQ(Mirrors_Uri(&run.mirrors, 1, uri), "copy/of/game/sub/a%20b.dat");
}

TEST(Mirrors, TheFullListTakesNoMore)
{
    RunRecord run;
    std::vector<std::string> urls(kMirrorsMaxSources, "http://m.example/game/");
    for (int i = 1; i < kMirrorsMaxSources; ++i) {
        EXPECT_EQ(Mirrors_Add(&run.mirrors, &run.http, &urls[static_cast<size_t>(i)][0]), 0) << i;
    }
    EXPECT_EQ(Mirrors_Add(&run.mirrors, &run.http, &urls[0][0]), -1);
    EXPECT_EQ(run.mirrors.count, kMirrorsMaxSources);
}

// One record of places left for all transfers: threads that fail the same place at once leave it
// once between them, and every one of them then goes on to the same next place.
TEST(Mirrors, ThreadsLeavingOnePlaceLeaveItOnce)
{
    for (int round = 0; round < 20; ++round) {
        RunRecord run;
        char first[] = "http://a.example/x/";
        char second[] = "http://b.example/y/";
        ASSERT_EQ(Mirrors_Add(&run.mirrors, &run.http, first), 0);
        ASSERT_EQ(Mirrors_Add(&run.mirrors, &run.http, second), 0);
        run.Locate();
        std::atomic<int> told(0);
        std::atomic<int> wrongNext(0);
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([&run, &told, &wrongNext] {
                int place = Mirrors_Next(&run.mirrors, -1);
                for (; place == 0 || place == 1; place = Mirrors_Next(&run.mirrors, place)) {
                    if (Mirrors_Leave(&run.mirrors, place) && place == 1) {
                        told += 1;
                    }
                }
                if (place != 2) {
                    wrongNext += 1;
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(told.load(), 1) << round;
        EXPECT_EQ(wrongNext.load(), 0) << round;
        EXPECT_EQ(Mirrors_Next(&run.mirrors, -1), 2) << round;
    }
}

} // namespace
