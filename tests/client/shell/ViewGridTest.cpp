// Tests of the view grid: the worked values, ranges that only widen, the report, the base floor.
#include "client/shell/ViewGrid.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/client/support/OutputCapture.h"

namespace {

// Checks ViewGrid through both its getters and the text it prints to standard output. An Expected
// holds one full set of values; Report turns it into the exact text to be printed, opening with
// the fixed kAngles block, and ExpectGrid compares it with the getters. WorkedValues walks a table
// of step sequences, while the other two tests probe the lower end of the base. Each capture is
// stopped before the checks, so that failure messages reach the real output.
const char kAngles[] = "cos(0) = 1.000000\n"
                       "sin(0) = 0.000000\n"
                       "cos(45) = 0.707107\n"
                       "sin(45) = 0.707107\n"
                       "cos(90) = 0.000000\n"
                       "sin(90) = 1.000000\n"
                       "cos(135) = -0.707107\n"
                       "sin(135) = 0.707107\n"
                       "cos(180) = -1.000000\n"
                       "sin(180) = 0.000000\n";

// Rows are initialised by position, so the field order matters: {640, 480, 50, 43, 13, 11, -9, 8,
// -15, 15} is base 50 with row height 43, 13 columns, 11 rows, X -9..8 and Y -15..15.
struct Expected {
    int width, height, base, rowHeight, columns, rows, minX, maxX, minY, maxY;
};

std::string Report(const Expected& e)
{
    char text[400];
    // The printed labels differ from the field names: "base =" shows the row height, "width" the
    // columns and "height" the rows, so 640 x 480 with base 40 prints 34, 15 and 15.
    std::snprintf(text, sizeof(text),
                  "Resolution %d x %d with a base of %d gives\n base = %d\n width = %d\n"
                  " height = %d\n X %d..%d\n Y %d..%d\n",
                  e.width, e.height, e.base, e.rowHeight, e.columns, e.rows, e.minX, e.maxX, e.minY, e.maxY);
    return std::string(kAngles) + text;
}

void ExpectGrid(const ViewGrid& grid, const Expected& e, const std::string& name)
{
    EXPECT_EQ(grid.GetWidth(), e.width) << name;
    EXPECT_EQ(grid.GetHeight(), e.height) << name;
    EXPECT_EQ(grid.GetBase(), e.base) << name;
    EXPECT_EQ(grid.GetRowHeight(), e.rowHeight) << name;
    EXPECT_EQ(grid.GetColumns(), e.columns) << name;
    EXPECT_EQ(grid.GetRows(), e.rows) << name;
    EXPECT_EQ(grid.GetMinX(), e.minX) << name;
    EXPECT_EQ(grid.GetMaxX(), e.maxX) << name;
    EXPECT_EQ(grid.GetMinY(), e.minY) << name;
    EXPECT_EQ(grid.GetMaxY(), e.maxY) << name;
}

struct Step {
    const char* name;
    std::function<void(ViewGrid&)> action;
    Expected expected;
};

// Each row runs its steps on one fresh grid; every step's report and values are checked.
struct Sequence {
    const char* name;
    // Run in order on the same grid: the step to base 51 adds 1 to the 50 its predecessor set.
    std::vector<Step> steps;
};

TEST(ViewGridTest, WorkedValues)
{
    const Expected initial{640, 480, 40, 34, 15, 15, -9, 8, -15, 15};
    // In the widening sequence the return to 640 x 480 brings columns and rows back to 15 and 15,
    // but X stays -11..10 and Y -17..17 instead of the initial -9..8 and -15..15.
    const std::vector<Sequence> sequences = {
        {"start, then base 50, then Page Up to 51",
         {{"base 50", [](ViewGrid& g) { g.SetBase(50); }, {640, 480, 50, 43, 13, 11, -9, 8, -15, 15}},
          {"base 51",
           [](ViewGrid& g) { g.SetBase(g.GetBase() + 1); },
           {640, 480, 51, 44, 13, 11, -9, 8, -15, 15}}}},
        {"800 x 600 with base 40",
         {{"800 x 600",
           [](ViewGrid& g) { g.SetResolution(800, 600); },
           {800, 600, 40, 34, 19, 17, -11, 10, -17, 17}}}},
        {"ranges only widen after a smaller screen",
         {{"800 x 600",
           [](ViewGrid& g) { g.SetResolution(800, 600); },
           {800, 600, 40, 34, 19, 17, -11, 10, -17, 17}},
          {"back to 640 x 480",
           [](ViewGrid& g) { g.SetResolution(640, 480); },
           {640, 480, 40, 34, 15, 15, -11, 10, -17, 17}}}},
        {"a recomputation with nothing changed reports the same",
         {{"recompute", [](ViewGrid& g) { g.Recompute(); }, initial}}},
    };
    for (const Sequence& sequence : sequences) {
        // The constructor prints a report too, so capturing must begin before the grid exists.
        OutputCapture constructing;
        ViewGrid grid;
        constructing.Stop();
        EXPECT_EQ(constructing.Out(), Report(initial)) << sequence.name;
        ExpectGrid(grid, initial, std::string(sequence.name) + ": construction");
        for (const Step& step : sequence.steps) {
            const std::string name = std::string(sequence.name) + ": " + step.name;
            OutputCapture capture;
            step.action(grid);
            capture.Stop();
            EXPECT_EQ(capture.Out(), Report(step.expected)) << name;
            ExpectGrid(grid, step.expected, name);
        }
    }
}

TEST(ViewGridTest, BaseBelowTwoIsRefused)
{
    OutputCapture quiet;
    ViewGrid grid;
    quiet.Stop();
    // One grid takes all four values in turn; a refusal must print nothing and leave base 40 and
    // 15 rows.
    const int refused[] = {1, 0, -1, -40};
    for (int base : refused) {
        OutputCapture capture;
        grid.SetBase(base);
        capture.Stop();
        EXPECT_EQ(grid.GetBase(), 40) << "base " << base;
        EXPECT_EQ(capture.Out(), "") << "base " << base;
        EXPECT_EQ(grid.GetRows(), 15) << "base " << base;
    }
}

TEST(ViewGridTest, SmallestBaseGivesRowHeightOne)
{
    OutputCapture capture;
    ViewGrid grid;
    // Base 1 is refused above, so 2 is the lowest accepted value.
    grid.SetBase(2);
    capture.Stop();
    EXPECT_EQ(grid.GetRowHeight(), 1);
    EXPECT_EQ(grid.GetColumns(), 319);
    EXPECT_EQ(grid.GetRows(), 481);
    EXPECT_EQ(grid.GetMinX(), -161);
    EXPECT_EQ(grid.GetMaxX(), 160);
    EXPECT_EQ(grid.GetMinY(), -496);
    EXPECT_EQ(grid.GetMaxY(), 495);
}

} // namespace
