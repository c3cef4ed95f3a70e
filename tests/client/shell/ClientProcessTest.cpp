// Runs the whole client program from a scratch working directory under the dummy video driver:
// the start-up lines in their order (the main window, then the text window the client opens at
// start), the end by a signal with exit status 0, the settings file written at exit, and bad
// options, settings or a missing font that never stop the client.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/client/shell/ClientProcess.h"
#include "tests/client/support/OutputCapture.h"
#include "tests/client/support/TempDir.h"

namespace {

constexpr int kStartTimeoutMs = 60000;
constexpr int kEndTimeoutMs = 60000;
// The last line the client writes before its event loop runs.
const char kReadyLine[] = "AnimateThread()";
// The last line of the text window's creation in the loop: its translucency cache is in the
// screen's format, which has no alpha channel.
const char kTextWindowLine[] = " amask = 00000000";

const char kDefaultFile[] = "host localhost\n"
                            "port 2056\n"
                            "zx -0.852693\n"
                            "zy 0.353394\n"
                            "scale 0.000596\n";

const std::vector<std::string> kViewGridReport = {
    "cos(0) = 1.000000",
    "sin(0) = 0.000000",
    "cos(45) = 0.707107",
    "sin(45) = 0.707107",
    "cos(90) = 0.000000",
    "sin(90) = 1.000000",
    "cos(135) = -0.707107",
    "sin(135) = 0.707107",
    "cos(180) = -1.000000",
    "sin(180) = 0.000000",
    "Resolution 640 x 480 with a base of 40 gives",
    " base = 34",
    " width = 15",
    " height = 15",
    " X -9..8",
    " Y -15..15",
};

// The main window puts the view grid on the screen's size (the same report), then on base 50.
const std::vector<std::string> kViewGridBase50Report = {
    "cos(0) = 1.000000",
    "sin(0) = 0.000000",
    "cos(45) = 0.707107",
    "sin(45) = 0.707107",
    "cos(90) = 0.000000",
    "sin(90) = 1.000000",
    "cos(135) = -0.707107",
    "sin(135) = 0.707107",
    "cos(180) = -1.000000",
    "sin(180) = 0.000000",
    "Resolution 640 x 480 with a base of 50 gives",
    " base = 43",
    " width = 13",
    " height = 11",
    " X -9..8",
    " Y -15..15",
};

// What the toolkit reports for each image it makes in the widget format.
const std::vector<std::string> kWidgetImage = {
    "CreateSDLSurface() depth = 32",
    " rmask = 000000ff",
    " gmask = 0000ff00",
    " bmask = 00ff0000",
    " amask = ff000000",
};

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A regular expression that matches exactly the given text.
std::string Literal(const std::string& text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

std::vector<std::string> Literals(const std::vector<std::string>& lines)
{
    std::vector<std::string> patterns;
    for (const std::string& line : lines) {
        patterns.push_back(Literal(line));
    }
    return patterns;
}

// What the client says (on standard error and in the log) when the font is not in its directory.
std::string MissingFont(const std::string& directory)
{
    return "No font: font.ttf could not be opened in the working directory " + directory +
           "; no text can be shown until it is there.";
}

// Every line of a normal start and shutdown with the given depth and flags; the recommended depth
// is the display's and is matched as a pattern. The main window (its image and the input line's)
// comes after "Allt OK"; the text window (dialog, output, grip and the dialog's translucency cache
// in the screen's format) opens in the loop, with its first line, the hint (and, without the font,
// the word that it is missing), and the repaint request of its output.
std::vector<std::string> NormalRun(const std::string& bpp, const std::string& fullscreen,
                                   const std::string& directoryWithoutFont = "")
{
    std::vector<std::string> lines = Literals(Concat(
        kViewGridReport, {"read_config()", "Init_SDL()", "SDL_Init()", "SDL_Init() OK", "Set window title"}));
    lines.push_back("SDL is recommending \\d+bpp\\.  Using " + bpp + "bpp\\.");
    lines = Concat(lines, Literals({"SDLControl():", "m_ok: true", "m_width: 640", "m_height: 480",
                                    "m_bpp: " + bpp, "m_hw: false", "m_hwpalette: false", "m_noframe: false",
                                    "m_fullscreen: " + fullscreen, "m_ok is true", "Allt OK"}));
    lines = Concat(lines, Literals(Concat(Concat(kWidgetImage, kWidgetImage), kViewGridReport)));
    lines = Concat(lines, Literals(kViewGridBase50Report));
    lines = Concat(lines, Literals({"Update8bitPalette()", "8-bit palett till alla ytor", "m_ok is true",
                                    "m_ok is true", "Thread()", "AnimateThread()"}));
    lines = Concat(lines, Literals(Concat(Concat(kWidgetImage, kWidgetImage), kWidgetImage)));
    lines = Concat(lines, {Literal("CreateSDLSurface() depth = " + bpp), " rmask = [0-9a-f]{8}",
                           " gmask = [0-9a-f]{8}", " bmask = [0-9a-f]{8}", Literal(kTextWindowLine),
                           Literal("### Press Escape for the menu; F2 shows this window."),
                           R"(InvalidateRectEv\(127,197,\d+,90\))"});
    if (!directoryWithoutFont.empty()) {
        lines.push_back(Literal("### " + MissingFont(directoryWithoutFont)));
    }
    return Concat(lines, Literals({"~AnimateThread()", "~Thread()"}));
}

// Compares the output line by line with the patterns, naming the first lines that differ.
void ExpectLines(const std::string& text, const std::vector<std::string>& patterns, const std::string& name)
{
    const std::vector<std::string> lines = SplitLines(text);
    EXPECT_EQ(lines.size(), patterns.size()) << name << "\n" << text;
    for (size_t i = 0; i < lines.size() && i < patterns.size(); ++i) {
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(patterns[i])))
            << name << ": line " << i + 1 << " is '" << lines[i] << "', expected '" << patterns[i] << "'";
    }
}

std::vector<std::string> ChildEnvironment(const std::string& videoDriver)
{
    return {"SDL_VIDEODRIVER=" + videoDriver, "SDL_AUDIODRIVER=dummy",
            std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") + LSAN_SUPPRESSIONS};
}

struct RunCase {
    const char* name;
    bool font; // font.ttf in the working directory
    std::vector<std::string> args;
    std::string settingsFile; // globals.dat before the run; empty: none
    int signal;               // ends the running client
    std::vector<std::string> out;
    std::string err;
    std::string settingsAfter;
};

std::string UsageReport(const std::string& argument)
{
    return "'" + argument + "'?\nUsage: " + std::string(CLIENT_BINARY) +
           " [-width xx] [-height xx] [-bpp xx]\n"
           "          [-hw] [-hwpalette] [-noframe] [-fullscreen]\n";
}

TEST(ClientProcessTest, StartsRunsAndEndsOnASignal)
{
    const std::vector<RunCase> rows = {
        {"defaults, ended by SIGTERM", true, {}, "", SIGTERM, NormalRun("16", "false"), "", kDefaultFile},
        {"defaults, ended by SIGINT", true, {}, "", SIGINT, NormalRun("16", "false"), "", kDefaultFile},
        {"settings file values are kept and written back",
         true,
         {},
         "port 4000\r\nhost other.example\r\nzx 0.5\r\n",
         SIGTERM,
         NormalRun("16", "false"),
         "",
         "host other.example\nport 4000\nzx 0.500000\nzy 0.353394\nscale 0.000596\n"},
        {"unknown keys are reported and dropped",
         true,
         {},
         "Port 4000\ncolour red\nscale 0.0000004",
         SIGTERM,
         NormalRun("16", "false"),
         "Unknown key 'Port'\nUnknown key 'colour'\n",
         "host localhost\nport 2056\nzx -0.852693\nzy 0.353394\nscale 0.000000\n"},
        {"-bpp 32 -fullscreen",
         true,
         {"-bpp", "32", "-fullscreen"},
         "",
         SIGTERM,
         NormalRun("32", "true"),
         "",
         kDefaultFile},
    };
    for (const RunCase& row : rows) {
        TempDir dir;
        if (!row.settingsFile.empty()) {
            dir.Write("globals.dat", row.settingsFile);
        }
        if (row.font) {
            dir.Write("font.ttf", ReadFile(kFontFile));
        }
        ClientProcess client;
        ASSERT_TRUE(client.Start(CLIENT_BINARY, dir.Path(), row.args, ChildEnvironment("dummy"))) << row.name;
        EXPECT_TRUE(client.WaitForLine(kReadyLine, kStartTimeoutMs)) << row.name << "\n" << client.Out();
        // The F2 press posted at start opens the text window in the loop's first pass.
        EXPECT_TRUE(client.WaitForLine(kTextWindowLine, kStartTimeoutMs)) << row.name << "\n" << client.Out();
        client.Signal(row.signal);
        EXPECT_TRUE(client.Finish(kEndTimeoutMs)) << row.name;
        EXPECT_TRUE(client.Exited()) << row.name;
        EXPECT_EQ(client.ExitStatus(), 0) << row.name;
        ExpectLines(client.Out(), row.out, row.name);
        EXPECT_EQ(client.Err(), row.err) << row.name;
        bool found = false;
        EXPECT_EQ(dir.Read("globals.dat", &found), row.settingsAfter) << row.name;
        EXPECT_TRUE(found) << row.name;
        bool fontPresent = !row.font;
        dir.Read("font.ttf", &fontPresent);
        EXPECT_EQ(fontPresent, row.font) << row.name;
    }
}

// Without font.ttf the client still starts: standard error names the file and the directory it
// was looked for in (after the text layer's own line), and so does the log.
TEST(ClientProcessTest, WithoutTheFontTheClientSaysWhatIsMissingWhereAndRuns)
{
    TempDir dir;
    ClientProcess client;
    ASSERT_TRUE(client.Start(CLIENT_BINARY, dir.Path(), {}, ChildEnvironment("dummy")));
    EXPECT_TRUE(client.WaitForLine("### " + MissingFont(dir.Path()), kStartTimeoutMs)) << client.Out();
    client.Signal(SIGTERM);
    EXPECT_TRUE(client.Finish(kEndTimeoutMs));
    EXPECT_TRUE(client.Exited());
    EXPECT_EQ(client.ExitStatus(), 0);
    ExpectLines(client.Out(), NormalRun("16", "false", dir.Path()), "no font");
    EXPECT_EQ(client.Err(), "TT error: Couldn't open font.ttf\n" + MissingFont(dir.Path()) + "\n");
    EXPECT_EQ(dir.Read("globals.dat"), kDefaultFile);
}

// Arguments that are no options (a value option without its value among them) end the client at
// once with status 2: each is named, then the usage once; no window, no settings file, nothing on
// standard output.
TEST(ClientProcessTest, BadArgumentsAreAUsageErrorWithoutAWindow)
{
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string err;
    };
    const std::string usage = UsageReport("").substr(4);
    const std::vector<Row> rows = {
        {"an unknown option", {"--bogus"}, "'--bogus'?\n" + usage},
        {"misspelt, a stray value and a value option last",
         {"-Width", "800", "-width"},
         "'-Width'?\n'800'?\n'-width'?\n" + usage},
        {"a good option before a bad one", {"-bpp", "32", "x"}, "'x'?\n" + usage},
    };
    for (const Row& row : rows) {
        TempDir dir;
        ClientProcess client;
        ASSERT_TRUE(client.Start(CLIENT_BINARY, dir.Path(), row.args, ChildEnvironment("dummy"))) << row.name;
        EXPECT_TRUE(client.Finish(kEndTimeoutMs)) << row.name;
        EXPECT_TRUE(client.Exited()) << row.name;
        EXPECT_EQ(client.ExitStatus(), 2) << row.name;
        EXPECT_EQ(client.Out(), "") << row.name;
        EXPECT_EQ(client.Err(), row.err) << row.name;
        bool written = true;
        dir.Read("globals.dat", &written);
        EXPECT_FALSE(written) << row.name;
    }
}

TEST(ClientProcessTest, VersionPrintsTheVersionOnlyAndEndsWithStatusZero)
{
    TempDir dir;
    ClientProcess client;
    ASSERT_TRUE(client.Start(CLIENT_BINARY, dir.Path(), {"--version"}, ChildEnvironment("dummy")));
    EXPECT_TRUE(client.Finish(kEndTimeoutMs));
    EXPECT_TRUE(client.Exited());
    EXPECT_EQ(client.ExitStatus(), 0);
    EXPECT_TRUE(std::regex_match(client.Out(), std::regex(R"(client \(gamepackage\) \d+\.\d+\.\d+\n)")))
        << client.Out();
    EXPECT_EQ(client.Err(), "");
    bool written = true;
    dir.Read("globals.dat", &written);
    EXPECT_FALSE(written);
}

TEST(ClientProcessTest, FailedVideoStartEndsWithStatusOneAndStillWritesSettings)
{
    TempDir dir;
    dir.Write("globals.dat", "port 4000\n");
    ClientProcess client;
    ASSERT_TRUE(client.Start(CLIENT_BINARY, dir.Path(), {}, ChildEnvironment("no-such-driver")));
    EXPECT_TRUE(client.Finish(kEndTimeoutMs));
    EXPECT_TRUE(client.Exited());
    EXPECT_EQ(client.ExitStatus(), 1) << "no window was opened";
    ExpectLines(client.Out(),
                Literals(Concat(kViewGridReport,
                                {"read_config()", "Init_SDL()", "SDL_Init()", "SDL_Init() ej ok", "Ej OK",
                                 "m_ok is false", "Ej OK", "m_ok is false", "m_ok is false"})),
                "failed video start");
    const std::vector<std::string> errors = SplitLines(client.Err());
    ASSERT_EQ(errors.size(), 2u) << client.Err();
    EXPECT_EQ(errors[0].rfind("SDL error: ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1], "Error in init, exiting...");
    EXPECT_EQ(dir.Read("globals.dat"),
              "host localhost\nport 4000\nzx -0.852693\nzy 0.353394\nscale 0.000596\n");
}

TEST(ClientProcessTest, HelpPrintsTheUsageAndEndsWithStatusZeroWithoutStartingSdl)
{
    for (const char* option : {"-h", "--help"}) {
        TempDir dir;
        ClientProcess client;
        ASSERT_TRUE(
            client.Start(CLIENT_BINARY, dir.Path(), {"-width", "800", option}, ChildEnvironment("dummy")));
        EXPECT_TRUE(client.Finish(kEndTimeoutMs)) << option;
        EXPECT_TRUE(client.Exited()) << option;
        EXPECT_EQ(client.ExitStatus(), 0) << option;
        // The usage only: no start-up report before it.
        ExpectLines(client.Out(),
                    Literals({"Usage: " + std::string(CLIENT_BINARY) + " [-width xx] [-height xx] [-bpp xx]",
                              "          [-hw] [-hwpalette] [-noframe] [-fullscreen]",
                              "       " + std::string(CLIENT_BINARY) + " -h | --help",
                              "       " + std::string(CLIENT_BINARY) + " --version"}),
                    option);
        EXPECT_EQ(client.Err(), "") << option;
        bool written = true;
        dir.Read("globals.dat", &written);
        EXPECT_FALSE(written) << option << ": the help touches no settings";
    }
}

} // namespace
