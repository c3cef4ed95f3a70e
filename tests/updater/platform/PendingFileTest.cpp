// The pending temporary file: removed on request and when an ending signal arrives, kept once
// cleared.
#include "updater/platform/PendingFile.h"

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

TEST(PendingFile, RemoveClearAndSignals)
{
    ScratchDir dir;
    std::string path = dir.GetPath() + "/pending.tmp";
    WriteFile(path, "partial");
    PendingFile_Set(path.c_str());
    PendingFile_Remove();
    EXPECT_FALSE(Exists(path));
    PendingFile_Remove();

    WriteFile(path, "done");
    PendingFile_Set(path.c_str());
    PendingFile_Clear();
    PendingFile_Remove();
    EXPECT_TRUE(Exists(path));

    // Any exit() of the process, wherever it is called.
    WriteFile(path, "partial");
    EXPECT_EXIT(
        {
            PendingFile_Set(path.c_str());
            exit(255);
        },
        testing::ExitedWithCode(255), "");
    EXPECT_FALSE(Exists(path));

    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        WriteFile(path, "partial");
        EXPECT_EXIT(
            {
                PendingFile_Set(path.c_str());
                raise(sig);
            },
            testing::KilledBySignal(sig), "")
            << sig;
        EXPECT_FALSE(Exists(path)) << sig;
    }
}

} // namespace
