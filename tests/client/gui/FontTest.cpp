// Font: starting TrueType support once, opening, the failure report, measuring.
#include "client/gui/Font.h"

#include "tests/client/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <SDL_ttf.h>

#include <cstdlib>
#include <string>

namespace {

// Checks Font with a real font file and with a missing one. The start of TrueType support is
// process-wide state, so the test about it runs in a child process, while the others make no
// assumption about whether support is already running. The failure report is captured from stderr
// and its parts are counted here.
int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    // The search resumes one character after the last match began, so overlapping matches count:
    // "aa" is found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// Runs in a freshly started child process so that the process-wide flag starts clear whatever ran
// before in this one.
TEST(FontTest, FirstFontStartsTrueTypeSupportAndLaterOnesDoNot)
{
    // This style runs the test binary again for the child; a plain fork would copy the flag as it
    // stands here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool before = Font::IsTtfStarted();
            bool wasInit = TTF_WasInit() != 0;
            Font first(guitest::kFontFile, 15);
            bool afterFirst = Font::IsTtfStarted() && TTF_WasInit() == 1;
            Font second(guitest::kFontFile, 10);
            bool afterSecond = Font::IsTtfStarted() && TTF_WasInit() == 1;
            std::exit(!before && !wasInit && afterFirst && afterSecond ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(FontTest, FontsKeepTheirSizeAndMeasure)
{
    Font first(guitest::kFontFile, 15);
    Font second(guitest::kFontFile, 10);
    EXPECT_NE(first.GetTTF(), nullptr);
    EXPECT_NE(second.GetTTF(), nullptr);
    EXPECT_EQ(first.GetSize(), 15);
    EXPECT_EQ(second.GetSize(), 10);
    SDL_Rect big, small;
    first.TextSize("Connect", &big);
    second.TextSize("Connect", &small);
    EXPECT_GT(big.w, small.w);
    EXPECT_GT(big.h, small.h);
}

TEST(FontTest, MissingFilePrintsOneLinePerFontAndStaysUsable)
{
    testing::internal::CaptureStderr();
    Font a("font-that-does-not-exist.ttf", 15);
    Font b("font-that-does-not-exist.ttf", 10);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(err, "TT error: "), 2) << err;
    // Two line ends for two fonts show that nothing else was printed.
    EXPECT_EQ(Count(err, "\n"), 2) << err;
    EXPECT_EQ(a.GetTTF(), nullptr);
    EXPECT_EQ(a.GetSize(), 15);
    // Filled with ones so that the zeros below prove TextSize wrote the result.
    SDL_Rect size = {1, 1, 1, 1};
    a.TextSize("Connect", &size);
    EXPECT_EQ(size.w, 0);
    EXPECT_EQ(size.h, 0);
}

} // namespace
