// The command line: options attached and separate, values that begin with '-', the URL argument's
// first character, the failures, and the password taken out of the argument list and zeroed.
#include "updater/sync/CommandLine.h"
#include "updater/report/Report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// An argument list in writable storage laid out like the system's: the texts one behind the other,
// each with its terminator, so that a zeroed argument can be checked byte for byte.
class Arguments {
public:
    // The texts are all stored before any pointer is taken, because a growing vector may move its
    // bytes. For {"pakfetch", "@u"} the offsets are 0 and 9, the storage is 12 bytes long and
    // m_argc is 2.
    explicit Arguments(const std::vector<std::string>& args)
    {
        for (const std::string& arg : args) {
            m_offsets.push_back(m_storage.size());
            m_storage.insert(m_storage.end(), arg.begin(), arg.end());
            m_storage.push_back('\0');
        }
        for (size_t offset : m_offsets) {
            m_argv.push_back(&m_storage[offset]);
        }
        // The C standard promises a null pointer at argv[argc]; it is not counted in m_argc.
        m_argv.push_back(nullptr);
        m_argc = static_cast<int>(args.size());
    }
    // The parser gets the address of the count, not its value, so that it can lower it when it
    // takes arguments out.
    int* Argc() { return &m_argc; }
    char** Argv() { return m_argv.data(); }
    // Built from the whole range, so the zero bytes between the texts are kept and a search runs
    // across all arguments, including those no longer in the list.
    std::string Storage() const { return std::string(m_storage.begin(), m_storage.end()); }
    // Reads up to the current count, which after parsing shows what a later reader of the argument
    // list would still find.
    std::vector<std::string> Left() const
    {
        std::vector<std::string> left;
        for (int i = 0; i < m_argc; ++i) {
            left.push_back(m_argv[static_cast<size_t>(i)]);
        }
        return left;
    }
    // Holds after a removal only if the closing null moved down together with the count.
    bool Terminated() const { return m_argv[static_cast<size_t>(m_argc)] == nullptr; }

private:
    std::vector<char> m_storage;
    std::vector<size_t> m_offsets;
    // These point into m_storage, which must not grow once they are set.
    std::vector<char*> m_argv;
    int m_argc = 0;
};

// The fields behind args are what the parser must leave in CommandLine; failure is 0 or one of the
// Report codes. A null text means the option was not given, which differs from an empty one.
struct Row {
    const char* name;
    std::vector<std::string> args;
    int failure;
    int statusLines;
    int verbose;
    const char* user;
    const char* password;
    const char* proxy;
    const char* prefix;
    const char* url;
};

// Makes null comparable and printable while keeping it apart from "": the row with an empty
// password expects "", the rows without -p expect "(null)".
std::string Text(const char* text)
{
    return text != nullptr ? text : "(null)";
}

TEST(CommandLine, Table)
{
    const Row rows[] = {
        {"plain", {"pakfetch", "@http://h/d/l"}, 0, 0, 0, nullptr, nullptr, nullptr, "", "http://h/d/l"},
        {"flags",
         {"pakfetch", "-a", "-v", "@http://h/d/l"},
         0,
         1,
         1,
         nullptr,
         nullptr,
         nullptr,
         "",
         "http://h/d/l"},
        {"flag letters behind the second are ignored",
         {"pakfetch", "-axyz", "@u"},
         0,
         1,
         0,
         nullptr,
         nullptr,
         nullptr,
         "",
         "u"},
        {"separate values",
         {"pakfetch", "-x", "px:81", "-u", "me", "-p", "pw", "-t", "st", "@http://h/d/l"},
         0,
         0,
         0,
         "me",
         "pw",
         "px:81",
         "st/",
         "http://h/d/l"},
        {"attached values",
         {"pakfetch", "-xpx:81", "-ume", "-ppw", "-tst/", "@http://h/d/l"},
         0,
         0,
         0,
         "me",
         "pw",
         "px:81",
         "st/",
         "http://h/d/l"},
        {"a separate value may begin with '-'",
         {"pakfetch", "-u", "-a", "-t", "-v", "@x"},
         0,
         0,
         0,
         "-a",
         nullptr,
         nullptr,
         "-v/",
         "x"},
        {"the URL's first character goes, whatever it is",
         {"pakfetch", "xhttp://h/d/l"},
         0,
         0,
         0,
         nullptr,
         nullptr,
         nullptr,
         "",
         "http://h/d/l"},
        {"a URL as it stands keeps its first character",
         {"pakfetch", "http://h/d/l"},
         0,
         0,
         0,
         nullptr,
         nullptr,
         nullptr,
         "",
         "http://h/d/l"},
        {"an https URL as it stands",
         {"pakfetch", "-a", "https://h:8443/l"},
         0,
         1,
         0,
         nullptr,
         nullptr,
         nullptr,
         "",
         "https://h:8443/l"},
        {"a scheme in capitals",
         {"pakfetch", "HTTP://h/l"},
         0,
         0,
         0,
         nullptr,
         nullptr,
         nullptr,
         "",
         "HTTP://h/l"},
        {"no scheme: the first character goes",
         {"pakfetch", "h/d/l"},
         0,
         0,
         0,
         nullptr,
         nullptr,
         nullptr,
         "",
         "/d/l"},
        {"a scheme cut short: the first character goes",
         {"pakfetch", "http:/h"},
         0,
         0,
         0,
         nullptr,
         nullptr,
         nullptr,
         "",
         "ttp:/h"},
        {"arguments behind the URL are ignored",
         {"pakfetch", "@u", "-q", "-p"},
         0,
         0,
         0,
         nullptr,
         nullptr,
         nullptr,
         "",
         "u"},
        {"an empty URL argument", {"pakfetch", ""}, 0, 0, 0, nullptr, nullptr, nullptr, "", ""},
        {"an empty password", {"pakfetch", "-u", "me", "-p", "", "@u"}, 0, 0, 0, "me", "", nullptr, "", "u"},
        {"the later value counts",
         {"pakfetch", "-ua", "-ub", "-t", "one", "-ttwo", "@u"},
         0,
         0,
         0,
         "b",
         nullptr,
         nullptr,
         "two/",
         "u"},
        {"no URL", {"pakfetch", "-a"}, ReportUsage, 1, 0, nullptr, nullptr, nullptr, "", nullptr},
        {"value option last",
         {"pakfetch", "-v", "-u"},
         ReportUsage,
         0,
         1,
         nullptr,
         nullptr,
         nullptr,
         "",
         nullptr},
        {"empty -t",
         {"pakfetch", "-t", "", "@u"},
         ReportUsage,
         0,
         0,
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         nullptr},
        {"unknown letter",
         {"pakfetch", "-a", "-k", "@u"},
         ReportUnknownOption,
         1,
         0,
         nullptr,
         nullptr,
         nullptr,
         "",
         nullptr},
        {"-m not first",
         {"pakfetch", "-m", "@u"},
         ReportUnknownOption,
         0,
         0,
         nullptr,
         nullptr,
         nullptr,
         "",
         nullptr},
    };
    for (const Row& row : rows) {
        Arguments args(row.args);
        CommandLine line;
        EXPECT_EQ(CommandLine_Parse(&line, args.Argc(), args.Argv()), row.failure) << row.name;
        EXPECT_EQ(line.failure, row.failure) << row.name;
        EXPECT_EQ(line.statusLines, row.statusLines) << row.name;
        EXPECT_EQ(line.verbose, row.verbose) << row.name;
        EXPECT_EQ(Text(line.user), Text(row.user)) << row.name;
        EXPECT_EQ(Text(line.password), Text(row.password)) << row.name;
        EXPECT_EQ(Text(line.proxy), Text(row.proxy)) << row.name;
        // The prefix is compared only after a successful parse; the prefix given in the failing
        // rows is not checked.
        if (row.failure == 0) {
            EXPECT_EQ(Text(line.prefix), Text(row.prefix)) << row.name;
        }
        EXPECT_EQ(Text(line.url), Text(row.url)) << row.name;
        // Called after failed parses too, since options in front of the failure may already have
        // been stored.
        CommandLine_Free(&line);
    }
}

// The count must be plain decimal digits from 1 to 32, and 0 in the result means that -j was not
// given. "08" is 8, not a faulty octal number. 4294967304 is 2 to the power of 32 plus 8, so a
// parser that cut it to 32 bits would wrongly accept it as 8.
TEST(CommandLine, TransfersAtOnce)
{
    const struct {
        std::vector<std::string> args;
        int failure;
        int jobs;
    } rows[] = {
        {{"pakfetch", "@u"}, 0, 0},
        {{"pakfetch", "-j", "1", "@u"}, 0, 1},
        {{"pakfetch", "-j8", "@u"}, 0, 8},
        {{"pakfetch", "-j", "32", "-a", "@u"}, 0, 32},
        {{"pakfetch", "-j", "08", "@u"}, 0, 8},
        {{"pakfetch", "-j4", "-j", "2", "@u"}, 0, 2},
        {{"pakfetch", "-j", "0", "@u"}, ReportUsage, 0},
        {{"pakfetch", "-j", "33", "@u"}, ReportUsage, 0},
        {{"pakfetch", "-j", "4294967304", "@u"}, ReportUsage, 0},
        {{"pakfetch", "-jabc", "@u"}, ReportUsage, 0},
        {{"pakfetch", "-j", "8x", "@u"}, ReportUsage, 0},
        {{"pakfetch", "-j", "-1", "@u"}, ReportUsage, 0},
        {{"pakfetch", "-j", " 8", "@u"}, ReportUsage, 0},
        {{"pakfetch", "-j", "", "@u"}, ReportUsage, 0},
        {{"pakfetch", "-j"}, ReportUsage, 0},
    };
    for (const auto& row : rows) {
        Arguments args(row.args);
        CommandLine line;
        // The label joins the option and the argument behind it, as in "-j 33"; a list of only two
        // arguments has no third to read, so its last one is used.
        std::string name = row.args.size() > 2 ? row.args[1] + " " + row.args[2] : row.args.back();
        EXPECT_EQ(CommandLine_Parse(&line, args.Argc(), args.Argv()), row.failure) << name;
        // In failing rows the 0 under jobs only fills the column and is not compared.
        if (row.failure == 0) {
            EXPECT_EQ(line.jobs, row.jobs) << name;
            EXPECT_EQ(Text(line.url), "u") << name;
        }
        CommandLine_Free(&line);
    }
}

// Parsing stops at the first request for help or version, so whatever comes first decides: "--help
// -k" is help, "-k --help" is an unknown option. For the same reason the URL stays null in "-h
// @u", although it was given. Long names must match whole, while letters behind a short flag are
// ignored, so "--helpme" fails and "-Vx" passes.
TEST(CommandLine, HelpVersionAndQuiet)
{
    const struct {
        const char* name;
        std::vector<std::string> args;
        int failure;
        // Stays CommandLineRun when parsing fails, so a caller has to test the failure as well as
        // the request.
        int request;
        int quiet;
        const char* url;
    } rows[] = {
        {"-h", {"pakfetch", "-h"}, 0, CommandLineHelp, 0, nullptr},
        {"--help", {"pakfetch", "--help"}, 0, CommandLineHelp, 0, nullptr},
        {"-V", {"pakfetch", "-V"}, 0, CommandLineVersion, 0, nullptr},
        {"--version", {"pakfetch", "--version"}, 0, CommandLineVersion, 0, nullptr},
        {"help among other options",
         {"pakfetch", "-a", "-u", "me", "-h", "@u"},
         0,
         CommandLineHelp,
         0,
         nullptr},
        {"help wins over an unknown option behind it",
         {"pakfetch", "--help", "-k"},
         0,
         CommandLineHelp,
         0,
         nullptr},
        {"an unknown option before help",
         {"pakfetch", "-k", "--help"},
         ReportUnknownOption,
         CommandLineRun,
         0,
         nullptr},
        {"a -h behind the URL is no option", {"pakfetch", "@u", "-h"}, 0, CommandLineRun, 0, "u"},
        {"-q", {"pakfetch", "-q", "@u"}, 0, CommandLineRun, 1, "u"},
        {"-q alone", {"pakfetch", "-q"}, ReportUsage, CommandLineRun, 1, nullptr},
        {"--helpme is unknown",
         {"pakfetch", "--helpme", "@u"},
         ReportUnknownOption,
         CommandLineRun,
         0,
         nullptr},
        {"-V's value letters are ignored", {"pakfetch", "-Vx"}, 0, CommandLineVersion, 0, nullptr},
    };
    for (const auto& row : rows) {
        Arguments args(row.args);
        CommandLine line;
        EXPECT_EQ(CommandLine_Parse(&line, args.Argc(), args.Argv()), row.failure) << row.name;
        EXPECT_EQ(line.request, row.request) << row.name;
        EXPECT_EQ(line.quiet, row.quiet) << row.name;
        EXPECT_EQ(Text(line.url), Text(row.url)) << row.name;
        CommandLine_Free(&line);
    }
}

// Accepts whole seconds from 1 to 3600, digits only, and only as a separate argument; 0 in the
// result means not given. The argument behind the option is taken as its value whatever it looks
// like, so "--timeout @u" fails on "@u" instead of using it as the URL. The 20-digit row is larger
// than an unsigned 64-bit number can hold, so the range check must survive overflow.
TEST(CommandLine, Timeout)
{
    const struct {
        const char* name;
        std::vector<std::string> args;
        int failure;
        int timeout;
        const char* url;
    } rows[] = {
        {"not given", {"pakfetch", "@u"}, 0, 0, "u"},
        {"seconds", {"pakfetch", "--timeout", "5", "@u"}, 0, 5, "u"},
        {"the least", {"pakfetch", "--timeout", "1", "-a", "@u"}, 0, 1, "u"},
        {"the most", {"pakfetch", "--timeout", "3600", "@u"}, 0, 3600, "u"},
        {"leading zeros", {"pakfetch", "--timeout", "007", "@u"}, 0, 7, "u"},
        {"the later value counts", {"pakfetch", "--timeout", "9", "--timeout", "2", "@u"}, 0, 2, "u"},
        {"zero", {"pakfetch", "--timeout", "0", "@u"}, ReportUsage, 0, nullptr},
        {"above an hour", {"pakfetch", "--timeout", "3601", "@u"}, ReportUsage, 0, nullptr},
        {"far above", {"pakfetch", "--timeout", "99999999999999999999", "@u"}, ReportUsage, 0, nullptr},
        {"a unit", {"pakfetch", "--timeout", "5s", "@u"}, ReportUsage, 0, nullptr},
        {"a sign", {"pakfetch", "--timeout", "-5", "@u"}, ReportUsage, 0, nullptr},
        {"a fraction", {"pakfetch", "--timeout", "1.5", "@u"}, ReportUsage, 0, nullptr},
        {"a blank", {"pakfetch", "--timeout", " 5", "@u"}, ReportUsage, 0, nullptr},
        {"empty", {"pakfetch", "--timeout", "", "@u"}, ReportUsage, 0, nullptr},
        {"the URL is no value", {"pakfetch", "--timeout", "@u"}, ReportUsage, 0, nullptr},
        {"nothing behind it", {"pakfetch", "--timeout"}, ReportUsage, 0, nullptr},
        {"an attached value is unknown", {"pakfetch", "--timeout=5", "@u"}, ReportUnknownOption, 0, nullptr},
    };
    for (const auto& row : rows) {
        Arguments args(row.args);
        CommandLine line;
        EXPECT_EQ(CommandLine_Parse(&line, args.Argc(), args.Argv()), row.failure) << row.name;
        EXPECT_EQ(line.failure, row.failure) << row.name;
        // The timeout is compared only on success, but the URL is compared in all rows: after a
        // failure it must still be null.
        if (row.failure == 0) {
            EXPECT_EQ(line.timeout, row.timeout) << row.name;
        }
        EXPECT_EQ(Text(line.url), Text(row.url)) << row.name;
        CommandLine_Free(&line);
    }
}

// Only the character behind the dash is reported, so "-Z9" names "Z". A lone "-" has no such
// character and is named by the dash itself.
TEST(CommandLine, UnknownLetterIsNamed)
{
    for (const auto& pair : std::vector<std::pair<std::string, std::string>>{
             {"-k", "k"}, {"-m", "m"}, {"-", "-"}, {"-Z9", "Z"}}) {
        Arguments args({"pakfetch", pair.first, "@u"});
        CommandLine line;
        EXPECT_EQ(CommandLine_Parse(&line, args.Argc(), args.Argv()), ReportUnknownOption) << pair.first;
        EXPECT_STREQ(line.letter, pair.second.c_str()) << pair.first;
        CommandLine_Free(&line);
    }
}

// The password must vanish from the bytes and from the list. A separate "-p hunter2" takes two
// entries out and an attached "-phunter2" one; with two passwords both go, four entries in all,
// and the last one counts. The other arguments keep their order, including "tail" behind the URL.
TEST(CommandLine, PasswordIsZeroedAndTakenOut)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {{"pakfetch", "-u", "me", "-p", "hunter2", "-a", "@u"}, {"pakfetch", "-u", "me", "-a", "@u"}},
        {{"pakfetch", "-phunter2", "-u", "me", "@u"}, {"pakfetch", "-u", "me", "@u"}},
        {{"pakfetch", "-p", "hunter2", "@u"}, {"pakfetch", "@u"}},
        {{"pakfetch", "-p", "x", "-p", "hunter2", "@u", "tail"}, {"pakfetch", "@u", "tail"}},
    };
    for (const Case& c : cases) {
        Arguments args(c.args);
        CommandLine line;
        ASSERT_EQ(CommandLine_Parse(&line, args.Argc(), args.Argv()), 0);
        // The password is still readable here although the argument bytes no longer hold it, so
        // CommandLine must keep it in memory of its own.
        EXPECT_STREQ(line.password, "hunter2");
        // Searches the raw storage and not the list, because an entry that was merely dropped from
        // the list would leave its text behind.
        EXPECT_EQ(args.Storage().find("hunter2"), std::string::npos) << c.args[1];
        EXPECT_EQ(args.Left(), c.left) << c.args[1];
        EXPECT_TRUE(args.Terminated()) << c.args[1];
        EXPECT_STREQ(line.url, "u");
        CommandLine_Free(&line);
        // Freeing also resets the pointer, so no stale address of the password remains in the
        // structure.
        EXPECT_EQ(line.password, nullptr);
    }
}

// The option letters are zeroed along with the value. The bytes of the other arguments do not
// move, only the pointers to them do, so "@u" still starts at offset 18 and the storage keeps its
// 21 bytes.
TEST(CommandLine, AttachedPasswordArgumentIsZeroedWhole)
{
    Arguments args({"pakfetch", "-psecret", "@u"});
    CommandLine line;
    ASSERT_EQ(CommandLine_Parse(&line, args.Argc(), args.Argv()), 0);
    std::string storage = args.Storage();
    // "pakfetch\0" then eight zero bytes where "-psecret" stood, its terminator, then "@u\0".
    EXPECT_EQ(storage, std::string("pakfetch\0", 9) + std::string(9, '\0') + std::string("@u\0", 3));
    CommandLine_Free(&line);
}

} // namespace
