// Tests of the settings file: reading over the defaults, unknown keys, line ends and 199-character
// pieces, and the five lines written back.
#include "client/shell/SettingsFile.h"
#include "client/shell/Globals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client/support/OutputCapture.h"
#include "tests/client/support/TempDir.h"

namespace {

// Checks how SettingsFile turns text into a Settings object and back, using real files in a
// temporary directory. One table-driven test feeds ReadCases() to SettingsFile::Read and compares
// the five fields and both output streams. The other tests cover input that cannot be read, the
// exact text from Write, round trips, and an object that reads on construction and writes on
// destruction. The text below pins the default values as literals, so a changed default fails
// DefaultsAreWrittenAsFiveLines even though the table takes its defaults from Settings() itself.
const char kDefaultFile[] = "host localhost\n"
                            "port 2056\n"
                            "zx -0.852693\n"
                            "zy 0.353394\n"
                            "scale 0.000596\n";

// One row of the read table: the raw bytes of the file and the complete result expected from them.
// Fields whose key is absent from the content must hold the default, not whatever the object held
// before the read.
struct ReadCase {
    const char* name;
    std::string content;
    std::string host;
    int port;
    double zx;
    double zy;
    double scale;
    std::string errors; // expected standard error
};

Settings Defaults()
{
    return Settings();
}

std::string Repeat(char c, size_t n)
{
    return std::string(n, c);
}

// The long rows turn on the limit of 199 characters per piece, line end included. "host " takes 5,
// so 193 letters make 198 and the line end still fits. With 194 letters the piece is full at 199,
// and the line end left over is read as an empty line, hence the unknown key ''. With 250 letters,
// 194 become the host and the other 56 start a new piece, whose text is taken as a key.
std::vector<ReadCase> ReadCases()
{
    const Settings d = Defaults();
    // A key without a value still assigns: "port" gives 0, not 2056, and "zy abc" gives 0.0. The
    // last row passes its length, 16, because a std::string built from the literal alone would
    // stop at the NUL; the text after the NUL is dropped up to the line end, so port is 4 and the
    // zy line is still read.
    return {
        {"empty file", "", d.m_host, d.m_port, d.m_zx, d.m_zy, d.m_scale, ""},
        {"all five keys", "host other.example\nport 4000\nzx 1.5\nzy -2.25\nscale 0.125\n", "other.example",
         4000, 1.5, -2.25, 0.125, ""},
        {"keys in any order", "scale 2\nport 7\nhost h\n", "h", 7, d.m_zx, d.m_zy, 2.0, ""},
        {"last occurrence wins", "port 1\nhost a\nport 2\nhost b\n", "b", 2, d.m_zx, d.m_zy, d.m_scale, ""},
        {"port without value is 0", "port\n", d.m_host, 0, d.m_zx, d.m_zy, d.m_scale, ""},
        {"host without value is empty", "host\n", "", d.m_port, d.m_zx, d.m_zy, d.m_scale, ""},
        {"host with only blanks after the key is empty", "host \t \n", "", d.m_port, d.m_zx, d.m_zy,
         d.m_scale, ""},
        {"last line without line end", "host a\nport 7", "a", 7, d.m_zx, d.m_zy, d.m_scale, ""},
        {"capital Port is unknown", "Port 4000\n", d.m_host, d.m_port, d.m_zx, d.m_zy, d.m_scale,
         "Unknown key 'Port'\n"},
        {"unknown key reported once per line, reading goes on", "colour red\nport 5\nx\n", d.m_host, 5,
         d.m_zx, d.m_zy, d.m_scale, "Unknown key 'colour'\nUnknown key 'x'\n"},
        {"empty line is the empty key", "port 5\n\nport 6\n", d.m_host, 6, d.m_zx, d.m_zy, d.m_scale,
         "Unknown key ''\n"},
        {"blank line is the empty key", " \t\n", d.m_host, d.m_port, d.m_zx, d.m_zy, d.m_scale,
         "Unknown key ''\n"},
        {"blanks before the key and after it", "  \t port \t 99\n", d.m_host, 99, d.m_zx, d.m_zy, d.m_scale,
         ""},
        {"host keeps inner and trailing blanks", "host my host  \n", "my host  ", d.m_port, d.m_zx, d.m_zy,
         d.m_scale, ""},
        {"CR LF line ends lose the CR", "host other.example\r\nport 4000\r\nscale 0.5\r\n", "other.example",
         4000, d.m_zx, d.m_zy, 0.5, ""},
        {"CR LF on a last line and an empty CR LF line", "\r\nhost a\r\n", "a", d.m_port, d.m_zx, d.m_zy,
         d.m_scale, "Unknown key ''\n"},
        {"a CR not before LF stays in the value", "host a\rb\n", "a\rb", d.m_port, d.m_zx, d.m_zy, d.m_scale,
         ""},
        {"a CR at the end of the file stays", "host a\r", "a\r", d.m_port, d.m_zx, d.m_zy, d.m_scale, ""},
        {"malformed numbers take the leading number", "port 12abc\nzx 1.5xyz\nzy abc\n", d.m_host, 12, 1.5,
         0.0, d.m_scale, ""},
        {"scale written as 0.000000 reads as 0", "scale 0.000000\n", d.m_host, d.m_port, d.m_zx, d.m_zy, 0.0,
         ""},
        {"line of 198 characters is one line", "host " + Repeat('a', 193) + "\n", Repeat('a', 193), d.m_port,
         d.m_zx, d.m_zy, d.m_scale, ""},
        {"line of 199 characters leaves its line end as an empty line",
         "host " + Repeat('a', 194) + "\nport 3\n", Repeat('a', 194), 3, d.m_zx, d.m_zy, d.m_scale,
         "Unknown key ''\n"},
        {"199 characters and CR LF: the pair counts as one line end",
         "host " + Repeat('a', 194) + "\r\nport 3\r\n", Repeat('a', 194), 3, d.m_zx, d.m_zy, d.m_scale,
         "Unknown key ''\n"},
        {"longer line is read in pieces of 199", "host " + Repeat('a', 194) + "port 8\nzx 2\n",
         Repeat('a', 194), 8, 2.0, d.m_zy, d.m_scale, ""},
        {"the rest of a long line is a line of its own", "host " + Repeat('b', 250) + "\n", Repeat('b', 194),
         d.m_port, d.m_zx, d.m_zy, d.m_scale, "Unknown key '" + Repeat('b', 56) + "'\n"},
        {"long last line without line end", "port 9\nhost " + Repeat('c', 300), Repeat('c', 194), 9, d.m_zx,
         d.m_zy, d.m_scale, "Unknown key '" + Repeat('c', 106) + "'\n"},
        {"a NUL byte ends the line's text", std::string("port 4\0 77\nzy 3\n", 16), d.m_host, 4, d.m_zx, 3.0,
         d.m_scale, ""},
    };
}

TEST(SettingsFileTest, ReadsOverTheDefaults)
{
    for (const ReadCase& row : ReadCases()) {
        TempDir dir;
        dir.Write("globals.dat", row.content);
        Settings settings;
        // Values that are neither defaults nor in the table show that Read resets the object
        // first: for the empty file the port must come out as 2056, not -5.
        settings.m_host = "stale";
        settings.m_port = -5;
        settings.m_scale = 123.0;
        OutputCapture capture;
        SettingsFile::Read(settings, dir.File("globals.dat").c_str());
        // Capturing ends before the expectations, so their failure messages go to the normal
        // output and not into the captured text.
        capture.Stop();
        EXPECT_EQ(settings.m_host, row.host) << row.name;
        EXPECT_EQ(settings.m_port, row.port) << row.name;
        EXPECT_DOUBLE_EQ(settings.m_zx, row.zx) << row.name;
        EXPECT_DOUBLE_EQ(settings.m_zy, row.zy) << row.name;
        EXPECT_DOUBLE_EQ(settings.m_scale, row.scale) << row.name;
        EXPECT_EQ(capture.Err(), row.errors) << row.name;
        EXPECT_EQ(capture.Out(), "") << row.name;
    }
}

TEST(SettingsFileTest, MissingFileLeavesTheDefaultsSilently)
{
    TempDir dir;
    Settings settings;
    // A non-default port makes the check meaningful: without a reset inside Read it would stay 1.
    settings.m_port = 1;
    OutputCapture capture;
    SettingsFile::Read(settings, dir.File("globals.dat").c_str());
    capture.Stop();
    EXPECT_EQ(settings.m_host, "localhost");
    EXPECT_EQ(settings.m_port, 2056);
    EXPECT_EQ(capture.Out(), "");
    EXPECT_EQ(capture.Err(), "");
}

TEST(SettingsFileTest, DirectoryInPlaceOfTheFileLeavesTheDefaults)
{
    TempDir dir;
    Settings settings;
    settings.m_port = 1;
    OutputCapture capture;
    // The path names the directory itself. Only the port is checked here, so the test leaves open
    // whether anything is printed.
    SettingsFile::Read(settings, dir.Path().c_str());
    capture.Stop();
    EXPECT_EQ(settings.m_port, 2056);
}

TEST(SettingsFileTest, DefaultsAreWrittenAsFiveLines)
{
    TempDir dir;
    SettingsFile::Write(Settings(), dir.File("globals.dat").c_str());
    EXPECT_EQ(dir.Read("globals.dat"), kDefaultFile);
}

TEST(SettingsFileTest, WrittenValuesReadBackUnchanged)
{
    TempDir dir;
    const std::string path = dir.File("globals.dat");
    dir.Write("globals.dat", "port 4000\nhost other.example\nextra line\n");
    Settings settings;
    // The word "extra" is an unknown key and is reported on standard error; the capture keeps that
    // message out of the test's own output.
    OutputCapture capture;
    SettingsFile::Read(settings, path.c_str());
    capture.Stop();
    SettingsFile::Write(settings, path.c_str());
    // Only the five known lines survive, in their fixed order.
    EXPECT_EQ(dir.Read("globals.dat"),
              "host other.example\nport 4000\nzx -0.852693\nzy 0.353394\nscale 0.000596\n");
    Settings again;
    SettingsFile::Read(again, path.c_str());
    EXPECT_EQ(again.m_host, "other.example");
    EXPECT_EQ(again.m_port, 4000);
}

TEST(SettingsFileTest, TinyScaleIsWrittenAsZeroAndReadBackAsZero)
{
    TempDir dir;
    const std::string path = dir.File("globals.dat");
    Settings settings;
    // Write prints six decimals, so 0.0000004 rounds to 0.000000 and the value is lost in the
    // file.
    settings.m_scale = 0.0000004;
    SettingsFile::Write(settings, path.c_str());
    EXPECT_NE(dir.Read("globals.dat").find("scale 0.000000\n"), std::string::npos);
    Settings again;
    SettingsFile::Read(again, path.c_str());
    EXPECT_EQ(again.m_scale, 0.0);
    // Zero is a lasting state: scaling by a factor such as 1.05 cannot bring the value back above
    // it.
    EXPECT_EQ(again.m_scale * 1.05, 0.0);
}

TEST(SettingsFileTest, UnwritableFileIsSilent)
{
    TempDir dir;
    OutputCapture capture;
    // The parent directory does not exist, so the file cannot be created; Write must return
    // without printing.
    SettingsFile::Write(Settings(), dir.File("missing-dir/globals.dat").c_str());
    capture.Stop();
    EXPECT_EQ(capture.Out(), "");
    EXPECT_EQ(capture.Err(), "");
}

TEST(SettingsFileTest, ObjectReadsWhenConstructedAndWritesWhenDestroyed)
{
    TempDir dir;
    const std::string path = dir.File("globals.dat");
    dir.Write("globals.dat", "host first\nport 10\n");
    Settings settings;
    {
        // The inner block sets the moment of writing: the destructor runs at its closing brace,
        // before the file is compared. The object works on the caller's settings, not on a
        // snapshot, so the port 11 and zx 0.5 set after construction reach the file. Both settings
        // and path are declared outside the block and outlive it.
        SettingsFile file(settings, path.c_str());
        EXPECT_EQ(settings.m_host, "first");
        EXPECT_EQ(settings.m_port, 10);
        settings.m_port = 11;
        settings.m_zx = 0.5;
    }
    // Keys missing from the original two-line file are now written too, zy and scale with their
    // defaults.
    EXPECT_EQ(dir.Read("globals.dat"), "host first\nport 11\nzx 0.500000\nzy 0.353394\nscale 0.000596\n");
}

} // namespace
