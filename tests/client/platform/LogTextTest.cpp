// Tests of LogText with its standard sink: the "### " line on standard output, the return
// value, the 499-character bound, and whole lines when several threads log at once.
#include "client/platform/LogText.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/client/support/OutputCapture.h"

namespace {

// Checks what LogText writes and returns by capturing the output around the calls. One test walks
// a table of these rows, so a new case is a new row whose name shows up in a failure; another
// checks formatted arguments, and the last lets several threads log at once and compares the lines
// without regard to their order.
struct LogCase {
    const char* name;
    std::string text;   // logged with "%s"
    std::string output; // expected standard output
    int count;          // expected return value
};

TEST(LogTextTest, WritesThePrefixedTextAsItIs)
{
    const std::string a499(499, 'a');
    const std::string b600(600, 'b');
    const std::string c498(498, 'c');
    // The count leaves out the "### " prefix and the line end added after a cut: 600 characters
    // return 499 although 504 are written. 498 characters with two line ends are cut to 499, which
    // already end the line, so nothing is added.
    const std::vector<LogCase> rows = {
        {"line end kept on standard output", "hello\n", "### hello\n", 6},
        {"CR LF kept on standard output", "hello\r\n", "### hello\r\n", 7},
        {"no line end is added", "Login: ", "### Login: ", 7},
        {"only line ends", "\r\n\n", "### \r\n\n", 3},
        {"empty text", "", "### ", 0},
        {"499 characters fit", a499, "### " + a499, 499},
        {"498 characters and a line end fit", c498 + "\n", "### " + c498 + "\n", 499},
        {"longer text is cut at 499 and ended", b600, "### " + std::string(499, 'b') + "\n", 499},
        {"500 characters are cut", std::string(500, 'd'), "### " + std::string(499, 'd') + "\n", 499},
        {"a cut that ends on a line end adds none", c498 + "\n\n", "### " + c498 + "\n", 499},
    };
    for (const LogCase& row : rows) {
        OutputCapture capture;
        int count = LogText("%s", row.text.c_str());
        capture.Stop();
        EXPECT_EQ(capture.Out(), row.output) << row.name;
        EXPECT_EQ(capture.Err(), "") << row.name;
        EXPECT_EQ(count, row.count) << row.name;
    }
}

TEST(LogTextTest, FormatsItsArguments)
{
    OutputCapture capture;
    int count = LogText("%s says '%s'.\n", "anna", "hej");
    capture.Stop();
    EXPECT_EQ(capture.Out(), "### anna says 'hej'.\n");
    // Counted after formatting, with the line end but without the prefix: 4 + 6 + 5 + 2.
    EXPECT_EQ(count, 17);
}

TEST(LogTextTest, LinesFromSeveralThreadsStayWhole)
{
    const int threads = 8;
    const int lines = 200;
    OutputCapture capture;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            for (int i = 0; i < lines; ++i) {
                LogText("thread %d line %d %s\n", t, i, "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
            }
        });
    }
    // Each worker must have finished logging before the capture ends.
    for (std::thread& worker : workers) {
        worker.join();
    }
    capture.Stop();
    std::set<std::string> expected;
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < lines; ++i) {
            expected.insert("### thread " + std::to_string(t) + " line " + std::to_string(i) +
                            " xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx");
        }
    }
    const std::vector<std::string> got = SplitLines(capture.Out());
    // A set hides repeated lines, so the number is compared too: 8 * 200 = 1600 distinct lines.
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
}

} // namespace
