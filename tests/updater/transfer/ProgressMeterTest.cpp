// The progress meter and its terminal display: when it draws (not in the first half second, at most
// ten times a second), what it says at known times and byte counts, how it shortens to the room on the
// line, and that the display is erased to leave the line's own text.
#include "updater/transfer/ProgressMeter.h"
#include "updater/report/Report.h"
#include "updater/transfer/ProgressDisplay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int64_t kMiB = 1024 * 1024;

TEST(ProgressMeterTest, DrawsAfterHalfASecondAndAtMostTenTimesASecond)
{
    // {milliseconds since the start, drawn}
    const struct {
        int64_t at;
        int drawn;
    } steps[] = {
        {0, 0},   {100, 0}, {499, 0}, {500, 1}, {550, 0}, {599, 0},
        {600, 1}, {601, 0}, {750, 1}, {849, 0}, {850, 1},
    };
    ProgressMeter meter;
    ProgressMeter_Start(&meter, 1000, 10000);
    for (const auto& step : steps) {
        EXPECT_EQ(ProgressMeter_Advance(&meter, step.at, 10000 + step.at), step.drawn)
            << "at " << step.at << " ms";
        EXPECT_EQ(meter.done, step.at);
    }
}

TEST(ProgressMeterTest, FormatsBytes)
{
    const struct {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KiB"},
        {1536, "1.5 KiB"},
        {1024 * 1023, "1023.0 KiB"},
        {kMiB - 1, "1.0 MiB"},
        {500 * kMiB, "500.0 MiB"},
        {1024 * kMiB * 3 / 2, "1.5 GiB"},
        {1024 * 1024 * kMiB * 2, "2.0 TiB"},
        {1024 * 1024 * 1024 * kMiB * 3, "3072.0 TiB"},
        {-5, "0 B"},
    };
    for (const auto& c : cases) {
        char text[32];
        size_t length = ProgressMeter_FormatBytes(c.bytes, text, sizeof text);
        EXPECT_EQ(std::string(text), c.text) << c.bytes;
        EXPECT_EQ(length, std::string(c.text).size());
    }
}

TEST(ProgressMeterTest, FormatsDurations)
{
    const struct {
        int64_t seconds;
        const char* text;
    } cases[] = {
        {-1, "--:--"},   {0, "0:00"},       {59, "0:59"},        {60, "1:00"},
        {3599, "59:59"}, {3600, "1:00:00"}, {90061, "25:01:01"},
    };
    for (const auto& c : cases) {
        char text[32];
        ProgressMeter_FormatDuration(c.seconds, text, sizeof text);
        EXPECT_EQ(std::string(text), c.text) << c.seconds;
    }
}

TEST(ProgressMeterTest, SaysDoneTotalPercentRateAndTimeLeft)
{
    const struct {
        int64_t total;
        int64_t done;
        int64_t elapsedMs;
        const char* text;
    } cases[] = {
        // 40 MiB a second over 500 MiB: 100 MiB after 2.5 s, 400 MiB and 10 s to go.
        {500 * kMiB, 100 * kMiB, 2500, "100.0 MiB of 500.0 MiB  20%  40.0 MiB/s  0:10 left"},
        // A fraction of a second left counts as a whole one.
        {1000, 999, 1000, "999 B of 1000 B  99%  999 B/s  0:01 left"},
        // Percent never says 100 before the last byte.
        {100000, 99999, 1000, "97.7 KiB of 97.7 KiB  99%  97.7 KiB/s  0:01 left"},
        {1000, 1000, 1000, "1000 B of 1000 B  100%  1000 B/s  0:00 left"},
        // Nothing yet: no rate, no time left.
        {1000, 0, 0, "0 B of 1000 B  0%  -- B/s  --:-- left"},
        {1000, 0, 700, "0 B of 1000 B  0%  0 B/s  --:-- left"},
        // A body longer than listed (it fails later) does not make the numbers go wrong.
        {1000, 1500, 1000, "1.5 KiB of 1000 B  100%  1.5 KiB/s  0:00 left"},
        // An empty file is done at once.
        {0, 0, 600, "0 B of 0 B  100%  0 B/s  0:00 left"},
        // No total known.
        {-1, 2048, 1000, "2.0 KiB  2.0 KiB/s"},
        // Sizes far beyond what a byte count times 100 holds.
        // A rate beyond what a count of bytes holds.
        {INT64_MAX, INT64_MAX / 2, 1, "4194304.0 TiB of 8388608.0 TiB  50%  8388608.0 TiB/s  0:01 left"},
        {INT64_MAX / 10, INT64_MAX / 20, 1000,
         "419430.4 TiB of 838860.8 TiB  50%  419430.4 TiB/s  0:01 left"},
    };
    for (const auto& c : cases) {
        ProgressMeter meter;
        ProgressMeter_Start(&meter, c.total, 0);
        ProgressMeter_Advance(&meter, c.done, c.elapsedMs);
        char text[160];
        size_t length = ProgressMeter_Format(&meter, c.elapsedMs, 200, text, sizeof text);
        EXPECT_EQ(std::string(text), c.text) << c.total << " " << c.done << " " << c.elapsedMs;
        EXPECT_EQ(length, std::string(c.text).size());
    }
}

TEST(ProgressMeterTest, KeptBytesAreDoneButNotInTheRate)
{
    // 450 MiB kept from an interrupted transfer, 40 MiB a second since: 50 MiB to go after 1 s.
    ProgressMeter meter;
    ProgressMeter_Start(&meter, 500 * kMiB, 0);
    ProgressMeter_Keep(&meter, 450 * kMiB);
    EXPECT_EQ(meter.done, 450 * kMiB);
    ProgressMeter_Advance(&meter, 490 * kMiB, 1000);
    char text[160];
    ProgressMeter_Format(&meter, 1000, 200, text, sizeof text);
    EXPECT_EQ(std::string(text), "490.0 MiB of 500.0 MiB  98%  40.0 MiB/s  0:01 left");
    // Started over (the server sent the whole file): nothing is kept any more.
    ProgressMeter_Keep(&meter, 0);
    ProgressMeter_Advance(&meter, 20 * kMiB, 2000);
    ProgressMeter_Format(&meter, 2000, 200, text, sizeof text);
    EXPECT_EQ(std::string(text), "20.0 MiB of 500.0 MiB  4%  10.0 MiB/s  0:48 left");
}

TEST(ProgressMeterTest, ShortensToTheRoomGiven)
{
    ProgressMeter meter;
    ProgressMeter_Start(&meter, 500 * kMiB, 0);
    ProgressMeter_Advance(&meter, 100 * kMiB, 2500);
    const std::string full = "100.0 MiB of 500.0 MiB  20%  40.0 MiB/s  0:10 left";
    const std::string shorter = "20%  40.0 MiB/s  0:10 left";
    const struct {
        size_t width;
        std::string text;
    } cases[] = {
        {200, full},
        {full.size(), full},
        {full.size() - 1, shorter},
        {shorter.size(), shorter},
        {shorter.size() - 1, "20%"},
        {3, "20%"},
        {2, ""},
        {0, ""},
    };
    for (const auto& c : cases) {
        char text[160];
        size_t length = ProgressMeter_Format(&meter, 2500, c.width, text, sizeof text);
        EXPECT_EQ(std::string(text), c.text) << "width " << c.width;
        EXPECT_EQ(length, c.text.size());
    }
    // An output buffer too small for a form is no room for it.
    char small[10];
    EXPECT_EQ(ProgressMeter_Format(&meter, 2500, 200, small, sizeof small), 3u);
    EXPECT_EQ(std::string(small), "20%");
}

TEST(ProgressMeterTest, ARunOfManyFilesSaysTheFilesFirst)
{
    ProgressMeter meter;
    ProgressMeter_Start(&meter, 500 * kMiB, 0);
    ProgressMeter_Files(&meter, 3, 12);
    ProgressMeter_Advance(&meter, 100 * kMiB, 2500);
    const std::string full = "3 of 12 files  100.0 MiB of 500.0 MiB  20%  40.0 MiB/s  0:10 left";
    const std::string shorter = "3 of 12 files  20%  40.0 MiB/s  0:10 left";
    const std::string shortest = "20%  40.0 MiB/s  0:10 left";
    const struct {
        size_t width;
        std::string text;
    } cases[] = {
        {200, full},
        {full.size(), full},
        {full.size() - 1, shorter},
        {shorter.size(), shorter},
        {shorter.size() - 1, shortest},
        {shortest.size() - 1, "20%"},
    };
    for (const auto& c : cases) {
        char text[160];
        size_t length = ProgressMeter_Format(&meter, 2500, c.width, text, sizeof text);
        EXPECT_EQ(std::string(text), c.text) << "width " << c.width;
        EXPECT_EQ(length, c.text.size());
    }
}

// The fake clock of the display tests.
int64_t g_now = 0;
int64_t FakeClock()
{
    return g_now;
}

// What the display wrote to a file that is no terminal (80 columns assumed).
class DisplayTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_out = tmpfile();
        ASSERT_NE(m_out, nullptr);
        g_now = 5000;
    }
    void TearDown() override { fclose(m_out); }
    std::string Written()
    {
        fflush(m_out);
        std::string text;
        rewind(m_out);
        for (int c = fgetc(m_out); c != EOF; c = fgetc(m_out)) {
            text += static_cast<char>(c);
        }
        return text;
    }
    FILE* m_out = nullptr;
};

TEST_F(DisplayTest, DrawsInPlaceAndErasesBehindTheLinesText)
{
    ProgressDisplay display;
    ProgressDisplay_Begin(&display, m_out, 1, 1000, std::string(20, 'x'), FakeClock);
    g_now += 400;
    ProgressDisplay_Update(&display, 100);
    EXPECT_EQ(Written(), "");
    g_now += 100;
    ProgressDisplay_Update(&display, 250);
    g_now += 50;
    ProgressDisplay_Update(&display, 300);
    g_now += 50;
    ProgressDisplay_Update(&display, 600);
    ProgressDisplay_Erase(&display);
    ProgressDisplay_Erase(&display);
    EXPECT_EQ(Written(), "\0337  250 B of 1000 B  25%  500 B/s  0:02 left"
                         "\0338\033[K  600 B of 1000 B  60%  1000 B/s  0:01 left"
                         "\0338\033[K");
}

TEST_F(DisplayTest, ARunsLineIsDrawnAgainAfterTheLinesWrittenUnderIt)
{
    ProgressDisplay display;
    ProgressDisplay_Begin(&display, m_out, 1, 1000, std::string(), FakeClock);
    ProgressDisplay_Files(&display, 0, 2);
    // Before the first drawing there is nothing to draw again.
    ProgressDisplay_Redraw(&display);
    g_now += 500;
    ProgressDisplay_Update(&display, 250);
    ProgressDisplay_Erase(&display);
    fputs("N a...OK\n", m_out);
    ProgressDisplay_Files(&display, 1, 2);
    ProgressDisplay_Redraw(&display);
    // Drawn already: a second redraw changes nothing.
    ProgressDisplay_Redraw(&display);
    ProgressDisplay_Erase(&display);
    EXPECT_EQ(Written(),
              "\0337  0 of 2 files  250 B of 1000 B  25%  500 B/s  0:02 left\0338\033[K"
              "N a...OK\n\0337  1 of 2 files  250 B of 1000 B  25%  500 B/s  0:02 left\0338\033[K");
}

TEST_F(DisplayTest, AQuickTransferShowsNothing)
{
    ProgressDisplay display;
    ProgressDisplay_Begin(&display, m_out, 1, 1000, std::string(20, 'x'), FakeClock);
    g_now += 499;
    ProgressDisplay_Update(&display, 1000);
    ProgressDisplay_Erase(&display);
    EXPECT_EQ(Written(), "");
}

TEST_F(DisplayTest, DisabledShowsNothing)
{
    ProgressDisplay display;
    ProgressDisplay_Begin(&display, m_out, 0, 1000, std::string(20, 'x'), FakeClock);
    for (int i = 1; i <= 20; ++i) {
        g_now += 100;
        ProgressDisplay_Update(&display, i * 50);
    }
    ProgressDisplay_Erase(&display);
    EXPECT_EQ(Written(), "");
}

TEST_F(DisplayTest, KeepsOffTheLastColumn)
{
    // 80 columns, 40 of them taken by the line's text: 37 are left for the display and its two
    // blanks, so the 26-character form is the longest that fits.
    ProgressDisplay display;
    ProgressDisplay_Begin(&display, m_out, 1, 500 * kMiB, std::string(40, 'x'), FakeClock);
    g_now += 2500;
    ProgressDisplay_Update(&display, 100 * kMiB);
    EXPECT_EQ(Written(), "\0337  20%  40.0 MiB/s  0:10 left");
}

TEST_F(DisplayTest, ALineThatFillsItsRowGetsNoDisplay)
{
    // The cursor stands on the last character of the row: an erase there would take it away, and a
    // display would wrap onto the next row.
    for (size_t length : {80, 160}) {
        ProgressDisplay display;
        ProgressDisplay_Begin(&display, m_out, 1, 1000, std::string(length, 'x'), FakeClock);
        g_now += 600;
        ProgressDisplay_Update(&display, 500);
        ProgressDisplay_Erase(&display);
        EXPECT_EQ(Written(), "") << length;
    }
}

TEST(ProgressDisplayCursorColumnTest, CountsScreenCells)
{
    const std::string cjk = "\xe5\x90\x8d";    // U+540D, two cells
    const std::string accented = "\xc3\xa9";   // U+00E9, one cell
    const std::string combining = "e\xcc\x81"; // e and U+0301, one cell
    struct Row {
        std::string text;
        size_t width;
        size_t column;
    };
    const Row rows[] = {
        {"", 80, 0},
        {"N a.bin...", 80, 10},
        {std::string(79, 'x'), 80, 79},
        {std::string(80, 'x'), 80, 80},
        {std::string(81, 'x'), 80, 1},
        {std::string(160, 'x'), 80, 80},
        {"N " + accented + accented + "...", 80, 7},
        {"N " + combining + "...", 80, 6},
        {"N " + cjk + cjk + "...", 80, 9},
        // A wide character that does not fit on the row goes to the next one whole.
        {std::string(79, 'x') + cjk, 80, 2},
        {std::string(78, 'x') + cjk, 80, 80},
        // Bytes that are no UTF-8 take a cell each, as the terminal's replacement character does.
        {"N \xff\xfe...", 80, 7},
        {"N \xe5\x90...", 80, 7},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ProgressDisplay_CursorColumn(row.text, row.width), row.column) << row.text;
    }
}

TEST(ProgressDisplayWantedTest, OnlyOnATerminalWithoutOtherOutputModes)
{
    Reporter reporter;
    Reporter_Init(&reporter, 0, 0);
    reporter.out = tmpfile();
    ASSERT_NE(reporter.out, nullptr);
    EXPECT_EQ(ProgressDisplay_Wanted(&reporter), 0);
    fclose(reporter.out);
    // A terminal is tested by the program's tests in a pseudo-terminal; here the modes that rule it
    // out whatever the output is.
    const struct {
        int statusLines, verbose, quiet;
    } modes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const auto& mode : modes) {
        Reporter_Init(&reporter, mode.statusLines, mode.verbose);
        reporter.quiet = mode.quiet;
        EXPECT_EQ(ProgressDisplay_Wanted(&reporter), 0) << mode.statusLines << mode.verbose << mode.quiet;
    }
}

} // namespace
