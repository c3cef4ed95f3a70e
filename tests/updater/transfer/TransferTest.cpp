// The transfer object: a record of its own starts from the run's target and nothing of its
// connection or its last answer, with a buffer and a body block of its own that it takes back when freed; a
// transfer over the run's record leaves that record's block alone; the progress counts what an attempt took
// back only with the next block, as one total, and says so in the progress line.
#include "updater/transfer/Transfer.h"

#include "updater/report/Report.h"
#include "updater/transfer/Mirrors.h"
#include "updater/transfer/RunOptions.h"
#include "updater/transfer/TransferProgress.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A reporter of the status-line style that writes into memory.
struct MemoryReporter {
    char* text = nullptr;
    size_t size = 0;
    Reporter reporter;

    MemoryReporter()
    {
        Reporter_Init(&reporter, 1, 0);
        reporter.out = open_memstream(&text, &size);
        reporter.err = reporter.out;
    }
    ~MemoryReporter()
    {
        fclose(reporter.out);
        free(text);
    }
    std::string Text()
    {
        fflush(reporter.out);
        return std::string(text, size);
    }
};

const RunOptions kOptions = {"", 022, nullptr, 0, 0, 4, nullptr, 0, 0, 0};

TEST(Transfer, AnOwnRecordStartsFromTheTargetOnly)
{
    char buffer[512];
    HTTPaccess run;
    HTTPaccess_Init(&run, buffer, sizeof buffer);
    char url[] = "http://example.org:8080/dir/packing.lst";
    char proxy[] = "proxy:3128";
    char* uri = nullptr;
    ASSERT_EQ(HTTPaccess_SetURL(&run, url, proxy, &uri), nullptr);
    run.target.user = "me";
    run.target.password = "secret";
    run.target.addrKnown = 1;
    run.http11 = 0;
    // What belongs to the run's connection and its last answer.
    run.conn.sock = 7;
    run.conn.keepAlive = 1;
    run.conn.count = 12;
    run.attempt = 2;
    run.response.bodyLength = 99;

    MemoryReporter lane;
    TransferProgress progress = {0, 0, 0, 0, &lane.reporter, nullptr};
    Transfer transfer;
    ASSERT_EQ(Transfer_InitOwn(&transfer, &kOptions, nullptr, &run, &lane.reporter, &progress), 0);
    const HTTPaccess* own = transfer.http;
    ASSERT_EQ(own, &transfer.ownRecord);
    EXPECT_STREQ(own->target.host, "example.org");
    EXPECT_EQ(own->target.port, 8080);
    EXPECT_STREQ(own->target.proxyHost, "proxy");
    EXPECT_EQ(own->target.proxyPort, 3128);
    EXPECT_STREQ(own->target.user, "me");
    EXPECT_STREQ(own->target.password, "secret");
    EXPECT_EQ(own->target.addrKnown, 1);
    EXPECT_EQ(own->target.secure, 0);
    EXPECT_EQ(own->http11, 0);
    EXPECT_EQ(own->reporter, &lane.reporter);
    EXPECT_EQ(own->conn.sock, 0u);
    EXPECT_EQ(own->conn.keepAlive, 0);
    EXPECT_EQ(own->conn.count, 0);
    EXPECT_EQ(own->attempt, 0);
    EXPECT_EQ(own->response.bodyLength, 0);
    EXPECT_EQ(own->conn.bufSize, static_cast<int>(sizeof buffer));
    EXPECT_NE(own->conn.buf, buffer);
    ASSERT_NE(own->conn.bodyBlock, nullptr);
    EXPECT_EQ(own->conn.bodyBlock, transfer.bodyBlock.get());
    EXPECT_EQ(run.conn.bodyBlock, nullptr);
    Transfer_Free(&transfer);
    EXPECT_EQ(transfer.ownRecord.conn.bodyBlock, nullptr);
    EXPECT_EQ(transfer.bodyBlock, nullptr);
}

TEST(Transfer, OverTheRunsRecordItLeavesTheRecordsBlock)
{
    char buffer[64];
    HTTPaccess run;
    HTTPaccess_Init(&run, buffer, sizeof buffer);
    MemoryReporter out;
    TransferProgress progress = {0, 0, 0, 0, &out.reporter, nullptr};
    Transfer walk;
    Transfer_Init(&walk, &kOptions, nullptr, &run, &out.reporter, &progress);
    Transfer_LendBlock(&walk);
    ASSERT_NE(run.conn.bodyBlock, nullptr);
    Transfer first;
    Transfer_Init(&first, &kOptions, nullptr, &run, &out.reporter, &progress);
    EXPECT_EQ(first.http, &run);
    Transfer_Free(&first);
    EXPECT_EQ(run.conn.bodyBlock, walk.bodyBlock.get());
    Transfer_Free(&walk);
    EXPECT_EQ(run.conn.bodyBlock, nullptr);
}

TEST(Transfer, TakenBackBytesCountWithTheNextBlock)
{
    char buffer[64];
    HTTPaccess run;
    HTTPaccess_Init(&run, buffer, sizeof buffer);
    MemoryReporter out;
    TransferProgress progress = {100, 1000, 1, 5, &out.reporter, nullptr};
    Transfer transfer;
    Transfer_Init(&transfer, &kOptions, nullptr, &run, &out.reporter, &progress);
    Transfer_BeginFile(&transfer);
    // 40 bytes kept from an earlier run, then 10 arrive.
    Transfer_BeginAttempt(&transfer, 40);
    Transfer_Count(&transfer, 10, 0);
    // The answer is the whole file after all: the 50 go back, silently.
    Transfer_CountLater(&transfer, -50);
    EXPECT_EQ(progress.bytesDone, 150);
    Transfer_Count(&transfer, 20, 0);
    // A retry: the attempt starts from nothing kept.
    Transfer_BeginAttempt(&transfer, 0);
    Transfer_Count(&transfer, 30, 0);
    Transfer_Count(&transfer, 0, 1);
    EXPECT_EQ(out.Text(), "[s] 118 {Progress Report} 150 1000 1 5\n"
                          "[s] 118 {Progress Report} 120 1000 1 5\n"
                          "[s] 118 {Progress Report} 130 1000 1 5\n"
                          "[s] 118 {Progress Report} 130 1000 2 5\n");
    EXPECT_EQ(progress.bytesDone, 130);
    EXPECT_EQ(progress.filesDone, 2);
}

} // namespace

// A transfer's record for a mirror: made once, like the mirror's model (so without the run's
// credentials), with a buffer of its own, the transfer's reporter and its body block; the list's
// location is the transfer's own record.
TEST(Transfer, AMirrorsRecordIsMadeOnceWithoutTheCredentials)
{
    char buffer[512];
    HTTPaccess run;
    HTTPaccess_Init(&run, buffer, sizeof buffer);
    char url[] = "http://example.org/dir/packing.lst";
    char* uri = nullptr;
    ASSERT_EQ(HTTPaccess_SetURL(&run, url, nullptr, &uri), nullptr);
    run.target.user = "me";
    run.target.password = "secret";
    Mirrors mirrors;
    Mirrors_Init(&mirrors);
    char mirror[] = "http://m.example:81/copy/";
    ASSERT_EQ(Mirrors_Add(&mirrors, &run, mirror), 0);
    Mirrors_SetLocation(&mirrors, &run, uri, strlen("dir/"));

    MemoryReporter lane;
    TransferProgress progress = {0, 0, 0, 0, &lane.reporter, nullptr};
    Transfer transfer;
    ASSERT_EQ(Transfer_InitOwn(&transfer, &kOptions, nullptr, &run, &lane.reporter, &progress), 0);
    EXPECT_EQ(Transfer_Record(&transfer, &mirrors, 0), transfer.http);
    HTTPaccess* record = Transfer_Record(&transfer, &mirrors, 1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Transfer_Record(&transfer, &mirrors, 1), record);
    EXPECT_STREQ(record->target.host, "m.example");
    EXPECT_EQ(record->target.port, 81);
    EXPECT_EQ(record->target.user, nullptr);
    EXPECT_EQ(record->target.password, nullptr);
    EXPECT_EQ(record->reporter, &lane.reporter);
    EXPECT_EQ(record->conn.bufSize, static_cast<int>(sizeof buffer));
    EXPECT_NE(record->conn.buf, buffer);
    EXPECT_NE(record->conn.buf, transfer.http->conn.buf);
    EXPECT_EQ(record->conn.bodyBlock, transfer.bodyBlock.get());
    Transfer_Free(&transfer);
    EXPECT_TRUE(transfer.mirrorRecords.empty());
}
