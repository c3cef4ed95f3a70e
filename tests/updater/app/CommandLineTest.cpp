// The command line: options attached and separate, values that begin with '-', the URL argument's
// first character, options behind the URL, the modes and the options that belong to each, the
// failures, and the password taken out of the argument list and zeroed.
#include "updater/app/CommandLine.h"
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
    // Works in two passes because growing m_storage can move its bytes: the first pass notes where
    // each text starts, the second takes the addresses once the storage has its final size. For
    // {"pakfetch", "@u"} the offsets are 0 and 9 and the storage ends up 12 bytes long.
    explicit Arguments(const std::vector<std::string>& args)
    {
        for (const std::string& arg : args) {
            // The size before the text is appended is the index of the text's first byte.
            m_offsets.push_back(m_storage.size());
            m_storage.insert(m_storage.end(), arg.begin(), arg.end());
            // The terminator gives even an empty argument one byte of its own, so the rows with ""
            // have a valid address to point at.
            m_storage.push_back('\0');
        }
        // From here on nothing may be added to m_storage, or the pointers taken here would dangle.
        for (size_t offset : m_offsets) {
            m_argv.push_back(&m_storage[offset]);
        }
        // The closing null pointer that C promises at argv[argc]. It is not part of m_argc, which
        // is why m_argv has one entry more than there are arguments.
        m_argv.push_back(nullptr);
        m_argc = static_cast<int>(args.size());
    }
    // Gives the address and not the value, since the parser lowers the count when it takes a
    // password out. Left and Terminated then work with the lowered count.
    int* Argc() { return &m_argc; }
    char** Argv() { return m_argv.data(); }
    // Built from the range and not from a C string, so zero bytes in the middle are kept and the
    // result has the full length of the block. Texts whose pointers have left m_argv are still in
    // it.
    std::string Storage() const { return std::string(m_storage.begin(), m_storage.end()); }
    // The arguments that remain after a parse, read through the pointers and the count as the
    // parser left them. Every entry below m_argc has to be non-null, as a std::string cannot be
    // made from a null pointer.
    std::vector<std::string> Left() const
    {
        std::vector<std::string> left;
        for (int i = 0; i < m_argc; ++i) {
            left.push_back(m_argv[static_cast<size_t>(i)]);
        }
        return left;
    }
    // Checks that the list is still closed at its new end. When "-p" and "hunter2" leave a list of
    // seven, the count is 5 and entry 5 has to be null. The index stays in range as long as the
    // count does not grow beyond the original one.
    bool Terminated() const { return m_argv[static_cast<size_t>(m_argc)] == nullptr; }

private:
    // The bytes that m_argv points into. A copy of the object would still point at the bytes of
    // the first one, so the tests build each list in place.
    std::vector<char> m_storage;
    // Needed just during construction, to carry the start positions from the first pass to the
    // second.
    std::vector<size_t> m_offsets;
    std::vector<char*> m_argv;
    int m_argc = 0;
};

// One argument list and the fields expected after parsing it. A null text means that the field has
// to be null, which is different from an empty text.
struct Row {
    // Printed with a failed check, the only hint to which row of the loop it came from.
    const char* name;
    std::vector<std::string> args;
    // 0 for success, otherwise a Report code. It is compared with the return value as well as with
    // the failure field, so the two have to agree.
    int failure;
    int statusLines;
    int verbose;
    const char* user;
    // Null when no -p was given and "" when it was given an empty value; the row "an empty
    // password" depends on that difference.
    const char* password;
    const char* proxy;
    // Expected with a slash at its end: both "st" and "st/" on the command line give "st/".
    // Without -t it is an empty text and not null.
    const char* prefix;
    const char* url;
};

// Makes a nullable C string comparable by content: a null pointer cannot become a std::string, and
// comparing two char pointers would compare addresses. Since null turns into "(null)", no row
// should use that as a real value.
std::string Text(const char* text)
{
    return text != nullptr ? text : "(null)";
}

// Compares the full set of basic fields for each row. In "a separate value may begin with '-'", -u
// consumes "-a" and -t consumes "-v", so the user is "-a", the prefix is "-v/", and statusLines
// and verbose both stay 0.
TEST(CommandLine, Table)
{
    // The failing rows also fix what was already read when parsing stopped: {"-v", "-u"} fails for
    // the missing value but keeps verbose at 1, and {"-a", "-k", "@u"} stops at -k, so the URL
    // stays null although one follows. With "@u" in front of the failing option the URL is kept.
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
        {"options behind the URL are read",
         {"pakfetch", "@u", "-a", "-u", "me"},
         0,
         1,
         0,
         "me",
         nullptr,
         nullptr,
         "",
         "u"},
        {"a value option last behind the URL",
         {"pakfetch", "@u", "-a", "-p"},
         ReportUsage,
         1,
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
         {"pakfetch", "-a", "-m", "@u"},
         ReportUnknownOption,
         1,
         0,
         nullptr,
         nullptr,
         nullptr,
         "",
         nullptr},
    };
    for (const Row& row : rows) {
        // A new list for each row, because a parse may zero bytes and shorten the list. Declared
        // before line, it is still alive while the fields of line are compared and freed.
        Arguments args(row.args);
        // The test sets no field itself, so the zeros and nulls that the rows expect have to come
        // from the parser or from the type.
        Options line;
        // EXPECT and not ASSERT, so that a failing row still reaches CommandLine_Free and the rows
        // behind it still run.
        EXPECT_EQ(CommandLine_Parse(&line, args.Argc(), args.Argv()), row.failure) << row.name;
        EXPECT_EQ(line.failure, row.failure) << row.name;
        EXPECT_EQ(line.statusLines, row.statusLines) << row.name;
        EXPECT_EQ(line.verbose, row.verbose) << row.name;
        EXPECT_EQ(Text(line.user), Text(row.user)) << row.name;
        EXPECT_EQ(Text(line.password), Text(row.password)) << row.name;
        EXPECT_EQ(Text(line.proxy), Text(row.proxy)) << row.name;
        // The prefix is compared after a successful parse only; for the other rows the value in
        // the table has no effect.
        if (row.failure == 0) {
            EXPECT_EQ(Text(line.prefix), Text(row.prefix)) << row.name;
        }
        // Compared after failures too: null shows that parsing ended before it came to the URL.
        EXPECT_EQ(Text(line.url), Text(row.url)) << row.name;
        // Called for failed parses as well, since fields read before the failure can be set by
        // then.
        CommandLine_Free(&line);
    }
}

// The value of -j has to be plain decimal digits from 1 to 32, attached or separate, and the later
// one counts. "08" is 8, so a leading zero does not mean octal. 4294967304 is 2^32 + 8: cut down
// to 32 bits it would pass as 8, so the range has to be checked on the full value.
TEST(CommandLine, TransfersAtOnce)
{
    // A jobs value of 0 in a successful row means that -j was not given. In the failing rows it is
    // a filler that is not compared.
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
        Options line;
        // These rows have no name of their own, so one is made from the two arguments behind the
        // program name, such as "-j 33". With two arguments or fewer the last one is used, which
        // keeps the index 2 in range.
        std::string name = row.args.size() > 2 ? row.args[1] + " " + row.args[2] : row.args.back();
        EXPECT_EQ(CommandLine_Parse(&line, args.Argc(), args.Argv()), row.failure) << name;
        // After a bad value neither jobs nor the URL is looked at; the failure code and badValue,
        // checked below, describe the outcome.
        if (row.failure == 0) {
            EXPECT_EQ(line.jobs, row.jobs) << name;
            EXPECT_EQ(Text(line.url), "u") << name;
        }
        // A bad value names the option for the report of today's usage.
        EXPECT_EQ(Text(line.badValue), row.failure != 0 ? "-j" : "(null)") << name;
        CommandLine_Free(&line);
    }
}

// Arguments are taken from left to right and a request for help or the version ends the parse with
// success. So "--help -k" succeeds without -k being noticed, while "-k --help" fails and the mode
// stays OptionsUpdate. For the same reason the URL is null in "-h @u" but "u" in "@u -h".
TEST(CommandLine, HelpVersionAndQuiet)
{
    // For a request that succeeds, failure is 0 even without a URL; the missing URL is an error in
    // the update mode alone, as "-q alone" shows. Long names have to match in full, so "--helpme"
    // is unknown, but letters behind -V are ignored.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int failure;
        OptionsMode request;
        int quiet;
        const char* url;
    } rows[] = {
        {"-h", {"pakfetch", "-h"}, 0, OptionsHelp, 0, nullptr},
        {"--help", {"pakfetch", "--help"}, 0, OptionsHelp, 0, nullptr},
        {"-V", {"pakfetch", "-V"}, 0, OptionsVersion, 0, nullptr},
        {"--version", {"pakfetch", "--version"}, 0, OptionsVersion, 0, nullptr},
        {"help among other options", {"pakfetch", "-a", "-u", "me", "-h", "@u"}, 0, OptionsHelp, 0, nullptr},
        {"help wins over an unknown option behind it",
         {"pakfetch", "--help", "-k"},
         0,
         OptionsHelp,
         0,
         nullptr},
        {"an unknown option before help",
         {"pakfetch", "-k", "--help"},
         ReportUnknownOption,
         OptionsUpdate,
         0,
         nullptr},
        {"a -h behind the URL asks for the help", {"pakfetch", "@u", "-h"}, 0, OptionsHelp, 0, "u"},
        {"-q behind the URL", {"pakfetch", "@u", "-q"}, 0, OptionsUpdate, 1, "u"},
        {"-q", {"pakfetch", "-q", "@u"}, 0, OptionsUpdate, 1, "u"},
        {"-q alone", {"pakfetch", "-q"}, ReportUsage, OptionsUpdate, 1, nullptr},
        {"--helpme is unknown",
         {"pakfetch", "--helpme", "@u"},
         ReportUnknownOption,
         OptionsUpdate,
         0,
         nullptr},
        {"-V's value letters are ignored", {"pakfetch", "-Vx"}, 0, OptionsVersion, 0, nullptr},
    };
    // The fields are compared in failing rows too: "-q alone" returns ReportUsage and still has
    // quiet set to 1.
    for (const auto& row : rows) {
        Arguments args(row.args);
        Options line;
        EXPECT_EQ(CommandLine_Parse(&line, args.Argc(), args.Argv()), row.failure) << row.name;
        // OptionsUpdate is the mode expected when nothing else was asked for, also after a
        // failure.
        EXPECT_EQ(line.mode, row.request) << row.name;
        EXPECT_EQ(line.quiet, row.quiet) << row.name;
        EXPECT_EQ(Text(line.url), Text(row.url)) << row.name;
        CommandLine_Free(&line);
    }
}

// Seconds from 1 to 3600 in digits only, with 0 in the field for "not given", which is why 0 is
// refused as a value. The option takes the next argument whatever it is: in {"--timeout", "@u"}
// the "@u" is consumed as the value and fails as a number, and it does not become the URL.
TEST(CommandLine, Timeout)
{
    // The failing rows expect a null URL because the bad value comes before "@u" and ends the
    // parse. The row "far above" has twenty digits, more than 64 bits can hold, so the limit must
    // take effect without relying on the converted number.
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
        {"an attached value", {"pakfetch", "--timeout=5", "@u"}, 0, 5, "u"},
        {"an attached value behind the URL", {"pakfetch", "@u", "--timeout=60"}, 0, 60, "u"},
        {"an empty attached value", {"pakfetch", "--timeout=", "@u"}, ReportUsage, 0, nullptr},
        {"an attached value out of range", {"pakfetch", "--timeout=3601", "@u"}, ReportUsage, 0, nullptr},
    };
    for (const auto& row : rows) {
        Arguments args(row.args);
        Options line;
        EXPECT_EQ(CommandLine_Parse(&line, args.Argc(), args.Argv()), row.failure) << row.name;
        EXPECT_EQ(line.failure, row.failure) << row.name;
        // The timeout is compared after success only; the 0 in the failing rows is a filler.
        if (row.failure == 0) {
            EXPECT_EQ(line.timeout, row.timeout) << row.name;
        }
        EXPECT_EQ(Text(line.url), Text(row.url)) << row.name;
        // badValue holds the option's name without its value: "--timeout=3601" gives "--timeout".
        // It is set for a missing value as well as for a wrong one, and stays null after success.
        EXPECT_EQ(Text(line.badValue), row.failure != 0 ? "--timeout" : "(null)") << row.name;
        CommandLine_Free(&line);
    }
}

// The value is a pair, bytes over seconds, and each half has its own range: 0 to 2^30 bytes and 1
// to 3600 seconds. 1073741824 is exactly 1 << 30 and passes, one more is refused. Both halves have
// to be there, in digits, with a single slash between them.
TEST(CommandLine, LowSpeed)
{
    // "0/10" gives 0 bytes and 10 seconds, whereas without the option both are 0, so it is the
    // seconds that tell whether the option was given.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int failure;
        int bytes;
        int seconds;
    } rows[] = {
        {"not given", {"pakfetch", "@u"}, 0, 0, 0},
        {"bytes over seconds", {"pakfetch", "--low-speed", "100/30", "@u"}, 0, 100, 30},
        {"attached", {"pakfetch", "@u", "--low-speed=1/1"}, 0, 1, 1},
        {"no lowest rate", {"pakfetch", "--low-speed", "0/10", "@u"}, 0, 0, 10},
        {"the most", {"pakfetch", "--low-speed", "1073741824/3600", "@u"}, 0, 1 << 30, 3600},
        {"too many bytes", {"pakfetch", "--low-speed", "1073741825/1", "@u"}, ReportUsage, 0, 0},
        {"too long a window", {"pakfetch", "--low-speed", "10/3601", "@u"}, ReportUsage, 0, 0},
        {"no window", {"pakfetch", "--low-speed", "10/0", "@u"}, ReportUsage, 0, 0},
        {"no slash", {"pakfetch", "--low-speed", "10", "@u"}, ReportUsage, 0, 0},
        {"no bytes", {"pakfetch", "--low-speed", "/10", "@u"}, ReportUsage, 0, 0},
        {"nothing behind the slash", {"pakfetch", "--low-speed", "10/", "@u"}, ReportUsage, 0, 0},
        {"a unit", {"pakfetch", "--low-speed", "10k/5", "@u"}, ReportUsage, 0, 0},
        {"a sign", {"pakfetch", "--low-speed", "-1/5", "@u"}, ReportUsage, 0, 0},
        {"two slashes", {"pakfetch", "--low-speed", "1/2/3", "@u"}, ReportUsage, 0, 0},
        {"nothing behind it", {"pakfetch", "--low-speed"}, ReportUsage, 0, 0},
    };
    for (const auto& row : rows) {
        Arguments args(row.args);
        Options line;
        EXPECT_EQ(CommandLine_Parse(&line, args.Argc(), args.Argv()), row.failure) << row.name;
        // Half a pair is no result: after a failure neither number is compared.
        if (row.failure == 0) {
            EXPECT_EQ(line.lowSpeed, row.bytes) << row.name;
            EXPECT_EQ(line.lowSpeedTime, row.seconds) << row.name;
        }
        CommandLine_Free(&line);
    }
}

// A size in bytes, or with K, M or G in powers of 1024: 256K is 256 << 10 = 262144. The limit is
// 2^40, which "1024G" reaches and "1025G" passes. Units are capitals only, so "4m" is refused.
TEST(CommandLine, ChunkMin)
{
    // 64 bits wide, because 2G is 2147483648, one more than a 32-bit int holds. For that reason
    // the larger expected values start from int64_t before they are shifted.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int failure;
        int64_t chunkMin;
    } rows[] = {
        {"not given", {"pakfetch", "-m"}, 0, kOptionsChunkMinDefault},
        {"bytes", {"pakfetch", "-m", "--chunk-min", "1000"}, 0, 1000},
        {"K", {"pakfetch", "-m", "--chunk-min=256K"}, 0, 256 << 10},
        {"M", {"pakfetch", "-m", "--chunk-min", "16M", "--sign", "k.key"}, 0, int64_t{16} << 20},
        {"G", {"pakfetch", "-m", "--chunk-min", "2G"}, 0, int64_t{2} << 30},
        {"zero: every file", {"pakfetch", "-m", "--chunk-min", "0"}, 0, 0},
        {"the most", {"pakfetch", "-m", "--chunk-min", "1024G"}, 0, int64_t{1} << 40},
        {"off", {"pakfetch", "-m", "--chunk-min", "off"}, 0, kOptionsChunkMinOff},
        {"above the most", {"pakfetch", "-m", "--chunk-min", "1025G"}, ReportUsage, 0},
        {"small unit", {"pakfetch", "-m", "--chunk-min", "4m"}, ReportUsage, 0},
        {"unit alone", {"pakfetch", "-m", "--chunk-min", "M"}, ReportUsage, 0},
        {"sign", {"pakfetch", "-m", "--chunk-min", "-1"}, ReportUsage, 0},
        {"empty", {"pakfetch", "-m", "--chunk-min="}, ReportUsage, 0},
        {"nothing behind it", {"pakfetch", "-m", "--chunk-min"}, ReportUsage, 0},
        {"too many digits", {"pakfetch", "-m", "--chunk-min", "99999999999999"}, ReportUsage, 0},
    };
    // "0" and "off" have to stay different values: 0 is a real size limit that lets in files of
    // any size, while "off" is stored as kOptionsChunkMinOff.
    for (const auto& row : rows) {
        Arguments args(row.args);
        Options line;
        EXPECT_EQ(CommandLine_Parse(&line, args.Argc(), args.Argv()), row.failure) << row.name;
        if (row.failure == 0) {
            EXPECT_EQ(line.chunkMin, row.chunkMin) << row.name;
        }
        CommandLine_Free(&line);
    }
    // The same option without -m in front. "4M" is a well-formed size, so the failure comes from
    // the mode and not from the value, and the code is ReportUnexpectedArgument instead of
    // ReportUsage.
    Arguments update({"pakfetch", "@u", "--chunk-min", "4M"});
    Options line;
    EXPECT_EQ(CommandLine_Parse(&line, update.Argc(), update.Argv()), ReportUnexpectedArgument);
    CommandLine_Free(&line);
}

// The letter field is a text of one character, the one right behind the dash: "-Z9" gives "Z" and
// the 9 is left out. A lone "-" has nothing behind it and is named by the dash itself.
TEST(CommandLine, UnknownLetterIsNamed)
{
    for (const auto& pair : std::vector<std::pair<std::string, std::string>>{
             {"-k", "k"}, {"-m", "m"}, {"-", "-"}, {"-Z9", "Z"}}) {
        // Behind another option: -m first is a mode of its own.
        Arguments args({"pakfetch", "-v", pair.first, "@u"});
        Options line;
        EXPECT_EQ(CommandLine_Parse(&line, args.Argc(), args.Argv()), ReportUnknownOption) << pair.first;
        // Compared as a C string, so the letter has to be followed by a terminator.
        EXPECT_STREQ(line.letter, pair.second.c_str()) << pair.first;
        CommandLine_Free(&line);
    }
}

// A separate password takes two arguments out of the list and an attached one takes out one; the
// others move up in their old order. With "-p x -p hunter2" both pairs go, which leaves three of
// the seven arguments, and the later password is the one kept.
TEST(CommandLine, PasswordIsZeroedAndTakenOut)
{
    // The list before the parse and the list that has to remain, both with the program name first.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {{"pakfetch", "-u", "me", "-p", "hunter2", "-a", "@u"}, {"pakfetch", "-u", "me", "-a", "@u"}},
        {{"pakfetch", "-phunter2", "-u", "me", "@u"}, {"pakfetch", "-u", "me", "@u"}},
        {{"pakfetch", "-p", "hunter2", "@u"}, {"pakfetch", "@u"}},
        {{"pakfetch", "-p", "x", "-p", "hunter2", "@u", "-a"}, {"pakfetch", "@u", "-a"}},
        {{"pakfetch", "@u", "-phunter2", "-v"}, {"pakfetch", "@u", "-v"}},
    };
    for (const Case& c : cases) {
        Arguments args(c.args);
        Options line;
        // ASSERT ends the whole test here, not just this case, because the checks below have no
        // meaning after a failed parse.
        ASSERT_EQ(CommandLine_Parse(&line, args.Argc(), args.Argv()), 0);
        // Together with the next check this shows that the password lives outside the argument
        // list: the text is still readable here after its bytes in the list are gone.
        EXPECT_STREQ(line.password, "hunter2");
        // Looks through the entire block and not just the remaining arguments. A parser that
        // merely dropped the pointer would pass the check of the list but leave the text in
        // memory.
        EXPECT_EQ(args.Storage().find("hunter2"), std::string::npos) << c.args[1];
        EXPECT_EQ(args.Left(), c.left) << c.args[1];
        // Moving the later arguments up has to move the closing null pointer as well, or code that
        // walks the list to its null would read entries twice.
        EXPECT_TRUE(args.Terminated()) << c.args[1];
        EXPECT_STREQ(line.url, "u");
        CommandLine_Free(&line);
        // The pointer has to be null after the release, so that a later look at the field does not
        // find freed memory.
        EXPECT_EQ(line.password, nullptr);
    }
}

// Compares the block byte for byte, which shows two things at once: the letters "-p" are zeroed
// along with the password, and the neighbouring arguments are untouched.
TEST(CommandLine, AttachedPasswordArgumentIsZeroedWhole)
{
    Arguments args({"pakfetch", "-psecret", "@u"});
    Options line;
    ASSERT_EQ(CommandLine_Parse(&line, args.Argc(), args.Argv()), 0);
    // The expected text below is put together from literals with explicit lengths (9 + 9 + 3 = 21
    // bytes), since a std::string made from a plain literal would end before the first zero byte.
    std::string storage = args.Storage();
    // "pakfetch\0" then eight zero bytes where "-psecret" stood, its terminator, then "@u\0".
    EXPECT_EQ(storage, std::string("pakfetch\0", 9) + std::string(9, '\0') + std::string("@u\0", 3));
    CommandLine_Free(&line);
}

// One argument list for the options with long names. key and checksum are compared after success
// only, so they are fillers in the failing rows.
struct LongOption {
    std::vector<std::string> args;
    int failure;
    const char* key;
    int checksum;
};

// --key takes the next argument even if it looks like an option: in {"--checksum", "--key", "-a",
// "@x"} the key is "-a". Names have to match in full, with or without "=", so "--keys=game.pub" is
// unknown. "--" alone is an unknown option too and does not end the options.
TEST(CommandLine, LongOptions)
{
    const LongOption kCases[] = {
        {{"pakfetch", "--key", "game.pub", "-a", "@x"}, 0, "game.pub", 0},
        {{"pakfetch", "--checksum", "--key", "-a", "@x"}, 0, "-a", 1},
        {{"pakfetch", "--key"}, ReportUsage, nullptr, 0},
        {{"pakfetch", "--key", "", "@x"}, ReportUsage, nullptr, 0},
        {{"pakfetch", "--keys", "game.pub", "@x"}, ReportUnknownOption, nullptr, 0},
        {{"pakfetch", "--", "@x"}, ReportUnknownOption, nullptr, 0},
        {{"pakfetch", "--key=game.pub", "@x"}, 0, "game.pub", 0},
        {{"pakfetch", "@x", "--key", "game.pub"}, 0, "game.pub", 0},
        {{"pakfetch", "@x", "--checksum", "--key=-a"}, 0, "-a", 1},
        {{"pakfetch", "--key=", "@x"}, ReportUsage, nullptr, 0},
        {{"pakfetch", "@x", "--key"}, ReportUsage, nullptr, 0},
        {{"pakfetch", "--keys=game.pub", "@x"}, ReportUnknownOption, nullptr, 0},
    };
    for (const LongOption& c : kCases) {
        // Here each argument has a buffer of its own. The pointers are taken in a second loop,
        // after the terminators are in place, because adding a terminator can move a text's bytes.
        std::vector<std::vector<char>> storage;
        std::vector<char*> argv;
        for (const std::string& arg : c.args) {
            storage.emplace_back(arg.begin(), arg.end());
            storage.back().push_back('\0');
        }
        for (auto& arg : storage) {
            argv.push_back(arg.data());
        }
        // Closes the list as C does for main; argc below leaves this entry out.
        argv.push_back(nullptr);
        // A variable and not a temporary, because the parser takes the count by address and may
        // change it.
        int argc = static_cast<int>(c.args.size());
        Options line;
        EXPECT_EQ(CommandLine_Parse(&line, &argc, argv.data()), c.failure) << c.args[1];
        // A ReportUsage row is checked by its return value alone; the two branches cover the
        // outcomes that leave more to compare.
        if (c.failure == 0) {
            EXPECT_STREQ(line.key, c.key);
            EXPECT_EQ(line.checksum, c.checksum);
            EXPECT_STREQ(line.url, "x");
        } else if (c.failure == ReportUnknownOption) {
            // For an unknown long option the character behind the first dash is the second dash,
            // so that is what the letter field holds.
            EXPECT_STREQ(line.letter, "-");
        }
        CommandLine_Free(&line);
    }
}

// The modes and what each takes: one row per argument list, with the mode, the failure and, for an
// argument that has no place, the argument named.
TEST(CommandLine, ModesAndMisplacedArguments)
{
    // The mode depends on the first argument: "--keygen game" chooses OptionsKeygen, but "-a
    // --keygen game" stays in OptionsUpdate and names "--keygen" as misplaced. Whether --valid-for
    // or --cert has its --sign can be decided only at the end of the list, since "--valid-for 60
    // --sign k.key" is accepted. The 19-digit row is 10^18, which would fit 64 bits, so a limit
    // refuses it and not an overflow.
    const struct {
        const char* name;
        std::vector<std::string> args;
        // Expected in failing rows too: the mode is settled before the later arguments are judged,
        // so "-m -a" fails as OptionsWriteList.
        OptionsMode mode;
        int failure;
        // Given as it stood on the command line: "--valid-for=60" with its value when attached,
        // "--valid-for" alone when separate. It is null in rows with another outcome, where it is
        // not compared.
        const char* argument; // 147: the argument named
    } rows[] = {
        {"no arguments", {"pakfetch"}, OptionsUpdate, ReportUsage, nullptr},
        {"a second URL", {"pakfetch", "@u", "@v"}, OptionsUpdate, ReportUnexpectedArgument, "@v"},
        {"a stray word behind options",
         {"pakfetch", "@u", "-a", "word"},
         OptionsUpdate,
         ReportUnexpectedArgument,
         "word"},
        {"a second URL before help",
         {"pakfetch", "@u", "@v", "-h"},
         OptionsUpdate,
         ReportUnexpectedArgument,
         "@v"},
        {"--sign in an update",
         {"pakfetch", "--sign", "k.key", "@u"},
         OptionsUpdate,
         ReportUnexpectedArgument,
         "--sign"},
        {"--valid-for in an update",
         {"pakfetch", "@u", "--valid-for=60"},
         OptionsUpdate,
         ReportUnexpectedArgument,
         "--valid-for=60"},
        {"--previous in an update",
         {"pakfetch", "@u", "--previous", "old.lst"},
         OptionsUpdate,
         ReportUnexpectedArgument,
         "--previous"},
        {"--keygen not first",
         {"pakfetch", "-a", "--keygen", "game"},
         OptionsUpdate,
         ReportUnexpectedArgument,
         "--keygen"},
        {"-m not first is an unknown letter",
         {"pakfetch", "@u", "-m"},
         OptionsUpdate,
         ReportUnknownOption,
         nullptr},
        {"a value to --checksum",
         {"pakfetch", "--checksum=1", "@u"},
         OptionsUpdate,
         ReportUnexpectedArgument,
         "--checksum=1"},
        {"a value to --help",
         {"pakfetch", "--help=all"},
         OptionsUpdate,
         ReportUnexpectedArgument,
         "--help=all"},
        {"-m alone", {"pakfetch", "-m"}, OptionsWriteList, 0, nullptr},
        {"-m with a word",
         {"pakfetch", "-m", "files.lst"},
         OptionsWriteList,
         ReportUnexpectedArgument,
         "files.lst"},
        {"-m with an update's option",
         {"pakfetch", "-m", "-a"},
         OptionsWriteList,
         ReportUnexpectedArgument,
         "-a"},
        {"-m with --key",
         {"pakfetch", "-m", "--sign", "k.key", "--key", "k.pub"},
         OptionsWriteList,
         ReportUnexpectedArgument,
         "--key"},
        {"-m --sign", {"pakfetch", "-m", "--sign", "k.key"}, OptionsWriteList, 0, nullptr},
        {"-m --sign=", {"pakfetch", "-m", "--sign=k.key", "--valid-for=60"}, OptionsWriteList, 0, nullptr},
        {"-m --sign without its key", {"pakfetch", "-m", "--sign"}, OptionsWriteList, ReportUsage, nullptr},
        {"--valid-for without --sign",
         {"pakfetch", "-m", "--previous", "o.lst", "--valid-for", "60"},
         OptionsWriteList,
         ReportUnexpectedArgument,
         "--valid-for"},
        {"--valid-for before --sign",
         {"pakfetch", "-m", "--valid-for", "60", "--sign", "k.key"},
         OptionsWriteList,
         0,
         nullptr},
        {"--valid-for of zero",
         {"pakfetch", "-m", "--sign", "k.key", "--valid-for", "0"},
         OptionsWriteList,
         ReportUsage,
         nullptr},
        {"--valid-for of 19 digits",
         {"pakfetch", "-m", "--sign", "k.key", "--valid-for", "1000000000000000000"},
         OptionsWriteList,
         ReportUsage,
         nullptr},
        {"--keygen", {"pakfetch", "--keygen", "game"}, OptionsKeygen, 0, nullptr},
        {"--keygen=", {"pakfetch", "--keygen=game"}, OptionsKeygen, 0, nullptr},
        {"--keygen without its prefix", {"pakfetch", "--keygen"}, OptionsKeygen, ReportUsage, nullptr},
        {"--keygen with an empty prefix", {"pakfetch", "--keygen", ""}, OptionsKeygen, ReportUsage, nullptr},
        {"--keygen= with an empty prefix", {"pakfetch", "--keygen="}, OptionsKeygen, ReportUsage, nullptr},
        {"--allow-empty in an update",
         {"pakfetch", "@u", "--allow-empty"},
         OptionsUpdate,
         ReportUnexpectedArgument,
         "--allow-empty"},
        {"--allow-empty with a value",
         {"pakfetch", "-m", "--allow-empty=1"},
         OptionsWriteList,
         ReportUnexpectedArgument,
         "--allow-empty=1"},
        {"--keygen with two prefixes",
         {"pakfetch", "--keygen", "a", "b"},
         OptionsKeygen,
         ReportUnexpectedArgument,
         "b"},
        {"-m --sign --cert",
         {"pakfetch", "-m", "--cert", "k.cert", "--sign", "k.key"},
         OptionsWriteList,
         0,
         nullptr},
        {"--cert without --sign",
         {"pakfetch", "-m", "--cert=k.cert"},
         OptionsWriteList,
         ReportUnexpectedArgument,
         "--cert=k.cert"},
        {"-m --cert without its file",
         {"pakfetch", "-m", "--sign", "k.key", "--cert"},
         OptionsWriteList,
         ReportUsage,
         nullptr},
        {"--cert in an update",
         {"pakfetch", "@u", "--cert", "k.cert"},
         OptionsUpdate,
         ReportUnexpectedArgument,
         "--cert"},
        {"--certify", {"pakfetch", "--certify", "r.key", "k.pub"}, OptionsCertify, 0, nullptr},
        {"--certify --valid-for",
         {"pakfetch", "--certify", "r.key", "--valid-for=60", "k.pub"},
         OptionsCertify,
         0,
         nullptr},
        {"--certify with one key", {"pakfetch", "--certify", "r.key"}, OptionsCertify, ReportUsage, nullptr},
        {"--certify with an empty key",
         {"pakfetch", "--certify", "r.key", ""},
         OptionsCertify,
         ReportUsage,
         nullptr},
        {"--certify with three keys",
         {"pakfetch", "--certify", "r.key", "k.pub", "x.pub"},
         OptionsCertify,
         ReportUnexpectedArgument,
         "x.pub"},
        {"--certify with an option of -m",
         {"pakfetch", "--certify", "r.key", "k.pub", "--sign", "k.key"},
         OptionsCertify,
         ReportUnexpectedArgument,
         "--sign"},
        {"--certify with an update's option",
         {"pakfetch", "--certify", "r.key", "k.pub", "-a"},
         OptionsCertify,
         ReportUnexpectedArgument,
         "-a"},
        {"--certify=",
         {"pakfetch", "--certify=r.key", "k.pub"},
         OptionsCertify,
         ReportUnexpectedArgument,
         "--certify=r.key"},
        {"--certify --valid-for of zero",
         {"pakfetch", "--certify", "r.key", "k.pub", "--valid-for", "0"},
         OptionsCertify,
         ReportUsage,
         nullptr},
        {"--certify --valid-for without seconds",
         {"pakfetch", "--certify", "r.key", "k.pub", "--valid-for"},
         OptionsCertify,
         ReportUsage,
         nullptr},
        {"--certify not first",
         {"pakfetch", "-a", "--certify", "r.key", "k.pub"},
         OptionsUpdate,
         ReportUnexpectedArgument,
         "--certify"},
    };
    for (const auto& row : rows) {
        Arguments args(row.args);
        Options line;
        EXPECT_EQ(CommandLine_Parse(&line, args.Argc(), args.Argv()), row.failure) << row.name;
        EXPECT_EQ(line.failure, row.failure) << row.name;
        EXPECT_EQ(line.mode, row.mode) << row.name;
        // The argument and the reason belong to this failure code, so they are not looked at for
        // the others.
        if (row.failure == ReportUnexpectedArgument) {
            EXPECT_EQ(Text(line.argument), Text(row.argument)) << row.name;
            // Only the presence of a reason is checked, so its wording can change without touching
            // the table.
            EXPECT_NE(line.why, nullptr) << row.name;
        }
        CommandLine_Free(&line);
    }
}

// The values of each mode's options, as the modes read them.
TEST(CommandLine, WriterAndKeygenValues)
{
    // Mixes an attached value with separate ones, which have to end up in the fields in the same
    // form.
    Arguments writer({"pakfetch", "-m", "--previous=old.lst", "--sign", "k.key", "--valid-for", "3600"});
    // One object serves all five parses below. CommandLine_Free has to come before the next parse,
    // and a parse must not depend on what the one before it left.
    Options line;
    // ASSERT, because the fields compared below count only after a successful parse.
    ASSERT_EQ(CommandLine_Parse(&line, writer.Argc(), writer.Argv()), 0);
    EXPECT_STREQ(line.previous, "old.lst");
    EXPECT_STREQ(line.signKey, "k.key");
    EXPECT_EQ(line.validFor, 3600);
    // Checked here without the option, so that the 1 expected in the next parse is known to come
    // from --allow-empty.
    EXPECT_EQ(line.allowEmpty, 0);
    CommandLine_Free(&line);

    Arguments empty({"pakfetch", "-m", "--allow-empty", "--sign", "k.key"});
    ASSERT_EQ(CommandLine_Parse(&line, empty.Argc(), empty.Argv()), 0);
    EXPECT_EQ(line.allowEmpty, 1);
    EXPECT_STREQ(line.signKey, "k.key");
    CommandLine_Free(&line);

    Arguments certified({"pakfetch", "-m", "--sign", "k.key", "--cert=k.cert"});
    ASSERT_EQ(CommandLine_Parse(&line, certified.Argc(), certified.Argv()), 0);
    EXPECT_STREQ(line.signKey, "k.key");
    EXPECT_STREQ(line.cert, "k.cert");
    CommandLine_Free(&line);

    // The option stands between --certify and the two keys on purpose. "86400" has to be consumed
    // as its value; otherwise it would count as the first key and "k.pub" would be one too many.
    Arguments certify({"pakfetch", "--certify", "--valid-for", "86400", "r.key", "k.pub"});
    ASSERT_EQ(CommandLine_Parse(&line, certify.Argc(), certify.Argv()), 0);
    // The two keys are told apart by order alone: the first is the root key, the second the key to
    // certify.
    EXPECT_STREQ(line.rootKey, "r.key");
    EXPECT_STREQ(line.certifiedKey, "k.pub");
    EXPECT_EQ(line.validFor, 86400);
    CommandLine_Free(&line);

    // The argument behind --keygen is taken as the prefix even when it starts with dashes, so
    // "--odd" is a value here and not an unknown option.
    Arguments keygen({"pakfetch", "--keygen", "--odd"});
    ASSERT_EQ(CommandLine_Parse(&line, keygen.Argc(), keygen.Argv()), 0);
    EXPECT_STREQ(line.keyPrefix, "--odd");
    CommandLine_Free(&line);
}

} // namespace

// Up to eight mirrors are kept in the order given, and they need a --key somewhere in the list. In
// "in the order given" the key comes after the first mirror, so that rule can be applied only once
// the whole list has been read.
TEST(CommandLine, Mirrors)
{
    // Eight mirrors with separate values and a ninth with an attached one. The attached form makes
    // the ninth recognisable: written separately, it would be reported as a bare "--mirror", like
    // any of the others. --key is there so that the count is the only reason to fail.
    const std::vector<std::string> nine = {
        "pakfetch",  "--key",     "g.pub",     "--mirror",  "http://1/", "--mirror",           "http://2/",
        "--mirror",  "http://3/", "--mirror",  "http://4/", "--mirror",  "http://5/",          "--mirror",
        "http://6/", "--mirror",  "http://7/", "--mirror",  "http://8/", "--mirror=http://9/", "@u"};
    const struct {
        const char* name;
        std::vector<std::string> args;
        int failure;
        const char* argument; // 147: the argument named
        // Compared after success only. In the row without --key that has two mirrors, the first
        // one is expected to be named, although the second is just as misplaced.
        std::vector<std::string> mirrors;
    } rows[] = {
        {"none", {"pakfetch", "--key", "g.pub", "@u"}, 0, nullptr, {}},
        {"in the order given",
         {"pakfetch", "--mirror", "http://b/x/", "--key", "g.pub", "@u", "--mirror=http://a/y/"},
         0,
         nullptr,
         {"http://b/x/", "http://a/y/"}},
        {"without --key",
         {"pakfetch", "--mirror", "http://b/", "@u"},
         ReportUnexpectedArgument,
         "--mirror",
         {}},
        {"without --key, attached",
         {"pakfetch", "@u", "--mirror=http://b/", "--mirror", "http://c/"},
         ReportUnexpectedArgument,
         "--mirror=http://b/",
         {}},
        {"no value", {"pakfetch", "--key", "g.pub", "@u", "--mirror"}, ReportUsage, nullptr, {}},
        {"an empty value", {"pakfetch", "--key", "g.pub", "--mirror=", "@u"}, ReportUsage, nullptr, {}},
        {"nine", nine, ReportUnexpectedArgument, "--mirror=http://9/", {}},
    };
    for (const auto& row : rows) {
        Arguments args(row.args);
        Options line;
        EXPECT_EQ(CommandLine_Parse(&line, args.Argc(), args.Argv()), row.failure) << row.name;
        // Says which mirror was refused, which tells the failure for a missing key from the one
        // for a ninth mirror, as both have the same code.
        if (row.failure == ReportUnexpectedArgument) {
            EXPECT_EQ(Text(line.argument), Text(row.argument)) << row.name;
        }
        if (row.failure == 0) {
            // Copies the first mirrorCount entries into strings, so one comparison covers the
            // number, the order and the texts. A count of 0 gives an empty range and matches the
            // row "none". It has to happen before CommandLine_Free.
            std::vector<std::string> mirrors(line.mirrors, line.mirrors + line.mirrorCount);
            EXPECT_EQ(mirrors, row.mirrors) << row.name;
        }
        CommandLine_Free(&line);
    }
}
