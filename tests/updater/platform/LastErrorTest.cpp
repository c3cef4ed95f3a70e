// The per-thread last-error record: what a failure leaves in it, texts cut to fit, each thread's
// own record, and the file and path layers filling it.
#include "updater/platform/LastError.h"
#include "updater/platform/FileSystem.h"
#include "updater/platform/LocalPath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace {

TEST(LastError, HoldsTheCodeTheErrnoThePeerAndTheText)
{
    LastError_Set(LastError_Refused, ECONNREFUSED, "files.example", 8080, "connection refused");
    const LastError* last = LastError_Get();
    EXPECT_EQ(last->code, LastError_Refused);
    EXPECT_EQ(last->sysErrno, ECONNREFUSED);
    EXPECT_STREQ(last->host, "files.example");
    EXPECT_EQ(last->port, 8080);
    EXPECT_STREQ(last->text, "connection refused");
    LastError_SetErrno(LastError_File, ENOSPC);
    EXPECT_EQ(last->code, LastError_File);
    EXPECT_STREQ(last->text, strerror(ENOSPC));
    EXPECT_STREQ(last->host, "");
    LastError_Clear();
    EXPECT_EQ(last->code, LastError_None);
    EXPECT_EQ(last->sysErrno, 0);
    EXPECT_STREQ(last->text, "");
}

TEST(LastError, TextsAreCutToFitAndTerminated)
{
    const std::string longHost(1000, 'h');
    const std::string longText(1000, 't');
    LastError_Set(LastError_Connect, 0, longHost.c_str(), 1, longText.c_str());
    const LastError* last = LastError_Get();
    EXPECT_EQ(std::string(last->host), longHost.substr(0, kLastErrorHostSize - 1));
    EXPECT_EQ(std::string(last->text), longText.substr(0, kLastErrorTextSize - 1));
    LastError_Set(LastError_Connect, 0, nullptr, 0, nullptr);
    EXPECT_STREQ(last->host, "");
    EXPECT_STREQ(last->text, "");
}

// A failure on one thread is never seen as another thread's.
TEST(LastError, EachThreadHasItsOwn)
{
    LastError_Set(LastError_Tls, 0, "main.example", 443, "main thread");
    std::string seen;
    std::thread other([&seen] {
        seen = std::to_string(LastError_Get()->code) + "/" + LastError_Get()->text;
        LastError_Set(LastError_Resolve, 0, "other.example", 80, "other thread");
    });
    other.join();
    EXPECT_EQ(seen, std::to_string(LastError_None) + "/");
    EXPECT_EQ(LastError_Get()->code, LastError_Tls);
    EXPECT_STREQ(LastError_Get()->text, "main thread");
}

// The file and path layers read their reasons back from the record they filled.
TEST(LastError, TheFileAndPathLayersFillIt)
{
    EXPECT_EQ(FileSystem_CreateForWriting("/nonexistent-directory-of-the-test/f"), -1);
    EXPECT_EQ(LastError_Get()->code, LastError_File);
    EXPECT_EQ(LastError_Get()->sysErrno, ENOENT);
    EXPECT_STREQ(FileSystem_LastError(), strerror(ENOENT));
    LastError_Clear();
    EXPECT_EQ(LocalPath_Examine("/nonexistent-directory-of-the-test/x", nullptr), LocalPathMissing);
    EXPECT_EQ(LastError_Get()->code, LastError_Path);
    EXPECT_EQ(LastError_Get()->sysErrno, ENOENT);
    EXPECT_STREQ(LocalPath_LastError(), strerror(ENOENT));
}

} // namespace
