// The help and version texts: every option of both modes is in the help, and the version names the
// program's version and the package's.
#include "updater/app/UsageText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Captured(int (*write)(FILE*))
{
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    EXPECT_EQ(write(out), 0);
    fclose(out);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

TEST(UsageText, HelpNamesEveryOption)
{
    std::string help = Captured(UsageText_WriteHelp);
    const char* options[] = {" -a ",
                             " -q ",
                             " -v ",
                             " -x HOST[:PORT] ",
                             " -u USER ",
                             " -p PASSWORD ",
                             " -t DIR ",
                             " -j N ",
                             " --key KEY.pub ",
                             " --checksum ",
                             " --timeout SECS ",
                             " -m ",
                             " --previous OLD.lst",
                             " --sign KEY",
                             " --valid-for SECONDS",
                             " --allow-empty",
                             " --keygen PREFIX",
                             " --cert LIST.cert ",
                             " --certify ROOT.key LIST.pub",
                             " -h | --help",
                             " -V | --version",
                             "@http://host[:port]/",
                             "@https://host[:port]/"};
    for (const char* option : options) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(help.rfind("pakfetch V 3.00 (", 0), 0u) << help;
    EXPECT_EQ(help.back(), '\n');
}

TEST(UsageText, VersionNamesProgramAndPackage)
{
    EXPECT_EQ(Captured(UsageText_WriteVersion),
              std::string("pakfetch V 3.00 (gamepackage ") + kPackageVersion + ")\n");
    // The package version is the build's, not a placeholder.
    EXPECT_NE(std::string(kPackageVersion), "unknown");
    EXPECT_NE(std::string(kPackageVersion).find('.'), std::string::npos);
}

// A stream that takes no byte (a full disk) fails the text, so that the program's status says so.
TEST(UsageText, WriteErrorIsAnswered)
{
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(UsageText_WriteHelp(full), -1);
    clearerr(full);
    EXPECT_EQ(UsageText_WriteVersion(full), -1);
    fclose(full);
}

// The usage lines behind a bad value are those of the help.
TEST(UsageText, UsageLinesAreTheHelps)
{
    std::string help = Captured(UsageText_WriteHelp);
    std::string usage = UsageText_Usage();
    EXPECT_EQ(help.find(usage), help.find('\n') + 1) << usage;
    EXPECT_NE(usage.find("--allow-empty"), std::string::npos);
}

} // namespace
