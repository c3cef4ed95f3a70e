// The -m writer: the output byte for byte for fixture files with known times and modes, the lines it
// copies, its refusals, and a written list read back by the reader.
#include "PackListTestSupport.h"

#include "updater/packlist/PackingList.h"
#include "updater/packlist/PackingListName.h"
#include "updater/packlist/PackingListStatus.h"
#include "updater/packlist/PackingListWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;

const char kHead[] =
    "#-#pakfetch 101 Packing List for pakfetch 1.01-1.14\n"
    "# Written by pakfetch -m: size, modification time (GMT) and permission bits of each file\n";

// Each test works in a directory of its own, made current for the test's length, since the writer
// names files relative to the current directory.
class PackingListWriterTest : public testing::Test {
protected:
    // A file of size bytes with the modification time and permission bits given.
    static void MakeFile(const std::string& name, size_t size, int64_t modified, mode_t mode)
    {
        std::filesystem::path path(name);
        if (path.has_parent_path()) {
            std::filesystem::create_directories(path.parent_path());
        }
        std::ofstream(name, std::ios::binary) << std::string(size, 'x');
        timespec times[2] = {{1000, 0}, {static_cast<time_t>(modified), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0) << name;
        ASSERT_EQ(chmod(name.c_str(), mode), 0) << name;
    }

    // Runs the writer over the input, as -m does or with the options given; answers its result and
    // fills out and err.
    static int Run(const std::string& input, std::string* out, std::string* err,
                   const PackingListWriterOptions& options = {})
    {
        FILE* in = fmemopen(const_cast<char*>(input.data()), input.size(), "r");
        if (input.empty()) {
            in = fopen("/dev/null", "r");
        }
        CapturedStream outStream, errStream;
        int result = PackingList_CreateWith(in, outStream.Get(), errStream.Get(), options);
        fclose(in);
        *out = outStream.Text();
        *err = errStream.Text();
        return result;
    }

    ScratchCurrentDirectory m_dir{"/tmp/packlist-writer-XXXXXX"};
};

TEST_F(PackingListWriterTest, WritesEveryKindOfEntry)
{
    MakeFile("a.dat", 1234, 784111777, 0644);
    MakeFile("sub/b.txt", 0, 951825600, 0600);
    MakeFile("sub/deeper/run.sh", 17, 0, 0755);
    MakeFile("old.txt", 3, -1, 0400);
    // The ends of 32-bit times, which every file system keeps.
    MakeFile("locked", 5, 2147483647LL, 0);
    MakeFile("wide", 6, -2147483648LL, 0777);
    std::string out, err;
    int result =
        Run("./a.dat\n./sub/b.txt\n./missing\n./sub\n./sub/deeper/run.sh\n./old.txt\n./locked\n./wide\n",
            &out, &err);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, std::string(kHead) + "./a.dat 1234 Sun, 06 Nov 1994 08:49:37 GMT 644\n"
                                        "./sub/b.txt 0 Tue, 29 Feb 2000 12:00:00 GMT 600\n"
                                        "O./missing\n"
                                        "./sub/deeper/run.sh 17 Thu, 01 Jan 1970 00:00:00 GMT 644\n"
                                        "./old.txt 3 Wed, 31 Dec 1969 23:59:59 GMT 400\n"
                                        "./locked 5 Tue, 19 Jan 2038 03:14:07 GMT 0\n"
                                        "./wide 6 Fri, 13 Dec 1901 20:45:52 GMT 644\n");
}

TEST_F(PackingListWriterTest, ModesMaskedWith0644)
{
    const struct {
        mode_t mode;
        const char* written;
    } rows[] = {{0644, "644"}, {0755, "644"}, {0777, "644"}, {0666, "644"}, {0600, "600"},
                {0400, "400"}, {0444, "444"}, {0200, "200"}, {0111, "0"},   {04755, "644"}};
    for (const auto& row : rows) {
        MakeFile("f", 1, 784111777, row.mode);
        std::string out, err;
        ASSERT_EQ(Run("./f\n", &out, &err), 0);
        EXPECT_EQ(out, std::string(kHead) + "./f 1 Sun, 06 Nov 1994 08:49:37 GMT " + row.written + "\n")
            << std::oct << row.mode;
    }
}

TEST_F(PackingListWriterTest, InputWithACommentFirstGetsNoVersionLine)
{
    MakeFile("a.dat", 2, 784111777, 0644);
    std::string out, err;
    EXPECT_EQ(Run("# my list\n./a.dat\n", &out, &err), 0);
    EXPECT_EQ(out, "# my list\n./a.dat 2 Sun, 06 Nov 1994 08:49:37 GMT 644\n");
}

TEST_F(PackingListWriterTest, InputWithABlankLineFirstGetsTheVersionLine)
{
    MakeFile("a.dat", 2, 784111777, 0644);
    std::string out, err;
    EXPECT_EQ(Run("\n# mine\n./a.dat\n", &out, &err), 0);
    EXPECT_EQ(out, std::string(kHead) + "\n# mine\n./a.dat 2 Sun, 06 Nov 1994 08:49:37 GMT 644\n");
}

// With --allow-empty.
PackingListWriterOptions AllowEmpty()
{
    PackingListWriterOptions options;
    options.allowEmpty = true;
    return options;
}

TEST_F(PackingListWriterTest, EmptyInputWritesNothing)
{
    std::string out, err;
    EXPECT_EQ(Run("", &out, &err, AllowEmpty()), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

// A list without a file entry is what clients take as the end of every file: it is refused unless
// asked for, whatever else the input holds.
TEST_F(PackingListWriterTest, ListWithoutAFileOnlyWhenAskedFor)
{
    MakeFile("sub/only-dirs/.keep", 0, 784111777, 0644);
    const char kNothing[] = "Terminated: Nothing to list: no line of the input names a file (--allow-empty "
                            "writes the list all the same)\n";
    const struct {
        const char* name;
        std::string input;
        std::string allowed; // the output with --allow-empty
    } rows[] = {
        {"no input", "", ""},
        {"only find's line for the directory", ".\n", ""},
        {"only directories", ".\n./sub\n./sub/only-dirs\n", kHead},
        {"only comments", "# nothing yet\n", "# nothing yet\n"},
        {"only files that are gone", "./gone\n", std::string(kHead) + "O./gone\n"},
        {"only obsolete lines", "O./old.dll\n", std::string(kHead) + "O./old.dll\n"},
    };
    for (const auto& row : rows) {
        std::string out, err;
        EXPECT_EQ(Run(row.input, &out, &err), -1) << row.name;
        EXPECT_EQ(out, "") << row.name;
        EXPECT_EQ(err, kNothing) << row.name;
        EXPECT_EQ(Run(row.input, &out, &err, AllowEmpty()), 0) << row.name;
        EXPECT_EQ(out, row.allowed) << row.name;
        EXPECT_EQ(err, "") << row.name;
    }
}

// find . writes "." for the directory itself, first after sort: it is left out as directories are,
// and the input is still one that does not begin with a comment.
TEST_F(PackingListWriterTest, FindsDotLineIsLeftOut)
{
    MakeFile("a.dat", 2, 784111777, 0644);
    MakeFile("sub/b", 1, 784111777, 0644);
    const struct {
        const char* name;
        std::string input;
        std::string written;
    } rows[] = {
        {"find . | sort", ".\n./a.dat\n./sub\n./sub/b\n",
         std::string(kHead) +
             "./a.dat 2 Sun, 06 Nov 1994 08:49:37 GMT 644\n./sub/b 1 Sun, 06 Nov 1994 08:49:37 GMT 644\n"},
        {"CR LF line ends", ".\r\n./a.dat\r\n",
         std::string(kHead) + "./a.dat 2 Sun, 06 Nov 1994 08:49:37 GMT 644\n"},
        {"not first", "./a.dat\n.\n", std::string(kHead) + "./a.dat 2 Sun, 06 Nov 1994 08:49:37 GMT 644\n"},
        {"before a comment of the input", ".\n# mine\n./a.dat\n",
         "# mine\n./a.dat 2 Sun, 06 Nov 1994 08:49:37 GMT 644\n"},
        {"the last line, without its LF", "./a.dat\n.",
         std::string(kHead) + "./a.dat 2 Sun, 06 Nov 1994 08:49:37 GMT 644\n"},
    };
    for (const auto& row : rows) {
        std::string out, err;
        EXPECT_EQ(Run(row.input, &out, &err), 0) << row.name << ": " << err;
        EXPECT_EQ(out, row.written) << row.name;
        EXPECT_EQ(err, "") << row.name;
    }
}

// The list's own file, which the shell makes before find reads the directory, is no entry of it.
TEST_F(PackingListWriterTest, TheOutputFileIsLeftOut)
{
    MakeFile("a.dat", 2, 784111777, 0644);
    int output = open("packing.lst", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(output, 0);
    ASSERT_EQ(symlink("packing.lst", "link.lst"), 0);
    PackingListWriterOptions options;
    options.outputFd = output;
    std::string out, err;
    EXPECT_EQ(Run("./a.dat\n./link.lst\n./packing.lst\n", &out, &err, options), 0) << err;
    EXPECT_EQ(out, std::string(kHead) + "./a.dat 2 Sun, 06 Nov 1994 08:49:37 GMT 644\n");
    // Any other output: the file is listed.
    options.outputFd = -1;
    EXPECT_EQ(Run("./packing.lst\n", &out, &err, options), 0) << err;
    EXPECT_NE(out.find("\n./packing.lst 0 "), std::string::npos) << out;
    close(output);
}

TEST_F(PackingListWriterTest, OtherLinesCopiedAsTheyStand)
{
    MakeFile("a.dat", 2, 784111777, 0644);
    std::string out, err;
    EXPECT_EQ(
        Run("\r\n# c\r\nR/pub/app/list\nO./old.dll\n\n./a.dat 99 Mon, 01 Jan 2001 00:00:00 GMT 600\r\n#end",
            &out, &err),
        0);
    EXPECT_EQ(out, std::string(kHead) + "\r\n"
                                        "# c\r\n"
                                        "R/pub/app/list\n"
                                        "O./old.dll\n"
                                        "\n"
                                        "./a.dat 2 Sun, 06 Nov 1994 08:49:37 GMT 644\n"
                                        "#end\n");
}

TEST_F(PackingListWriterTest, EscapesUnderEachVersion)
{
    MakeFile("a b", 1, 784111777, 0644);
    MakeFile("a%20b", 2, 951825600, 0600);
    // Without a comment on top the output says version 101, so the names stand as they are.
    std::string out, err;
    EXPECT_EQ(Run("./a%20b\n", &out, &err), 0);
    EXPECT_EQ(out, std::string(kHead) + "./a%20b 2 Tue, 29 Feb 2000 12:00:00 GMT 600\n");
    // With its own comment the input is version 200: names are decoded for the look-up and written
    // as they stood, also in an obsolete line.
    EXPECT_EQ(Run("# v200\n./a%20b\n./gone%20file\n", &out, &err), 0);
    EXPECT_EQ(out, "# v200\n./a%20b 1 Sun, 06 Nov 1994 08:49:37 GMT 644\nO./gone%20file\n");
    // A version line of its own decides as well.
    EXPECT_EQ(Run("#-#pakfetch 101\n./a%20b\n", &out, &err), 0);
    EXPECT_EQ(out, "#-#pakfetch 101\n./a%20b 2 Tue, 29 Feb 2000 12:00:00 GMT 600\n");
}

TEST_F(PackingListWriterTest, RefusalsInPlainText)
{
    const struct {
        const char* name;
        std::string input;
        const char* err;
    } rows[] = {
        {"two dots", "./a\n./../x\n", "Terminated. Packing list may not contain \"..\" in file names\n"},
        {"decoded two dots", "# c\n./%2e%2e/x\n",
         "Terminated. Packing list may not contain \"..\" in file names\n"},
        {"absolute", ".//etc/passwd\n", "Terminated. Packing list may not contain \"..\" in file names\n"},
        {"newer version", "#-#pakfetch 201\n./a\n",
         "Terminated: This packing list requires newer version of pakfetch.\n"},
        {"unknown line", "./a\nhello\n",
         "Terminated: Input line 2 must begin with ./ (as find . writes names): 'hello'\n"},
        {"find * -type f", "a.dat\n",
         "Terminated: Input line 1 must begin with ./ (as find . writes names): 'a.dat'\n"},
        {"an absolute name", "# mine\n\n/srv/www/a.dat\r\n",
         "Terminated: Input line 3 must begin with ./ (as find . writes names): '/srv/www/a.dat'\n"},
        {"a control character shown escaped", "\x1b[2J\n",
         "Terminated: Input line 1 must begin with ./ (as find . writes names): '%1B[2J'\n"},
        {"a C1 control shown escaped",
         "a\xc2\x9b"
         "2J\n",
         "Terminated: Input line 1 must begin with ./ (as find . writes names): 'a%C2%9B2J'\n"},
        {"two dots in a line of no kind", "../x\n",
         "Terminated. Packing list may not contain \"..\" in file names\n"},
    };
    for (const auto& row : rows) {
        std::string out, err;
        EXPECT_EQ(Run(row.input, &out, &err), -1) << row.name;
        EXPECT_EQ(err, row.err) << row.name;
    }
}

TEST_F(PackingListWriterTest, NameThatCannotBeExaminedIsNoObsoleteLine)
{
    // A loop of links leads to no file: it is left out with a warning, never written as a file to
    // remove.
    ASSERT_EQ(symlink("loop", "loop"), 0);
    std::string out, err;
    EXPECT_EQ(Run("./loop\n", &out, &err, AllowEmpty()), 0);
    EXPECT_EQ(out.find("O./loop"), std::string::npos);
    EXPECT_EQ(err, "Warning: Not a regular file, left out of the list: ./loop\n");
    // A directory on the way that cannot be searched still ends the writer.
    ASSERT_EQ(mkdir("locked", 0700), 0);
    MakeFile("locked/f", 1, 784111777, 0644);
    ASSERT_EQ(chmod("locked", 0), 0);
    if (access("locked/f", F_OK) == 0) {
        chmod("locked", 0700);
        GTEST_SKIP() << "running with the power to search any directory";
    }
    EXPECT_EQ(Run("./locked/f\n", &out, &err), -1);
    EXPECT_EQ(out.find("O./locked/f"), std::string::npos);
    EXPECT_EQ(err.rfind("Terminated: Could not examine ./locked/f (", 0), 0u) << err;
    chmod("locked", 0700);
}

TEST_F(PackingListWriterTest, WriteErrorIsAFailure)
{
    MakeFile("a.dat", 2, 784111777, 0644);
    std::string input = "./a.dat\n";
    FILE* in = fmemopen(input.data(), input.size(), "r");
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    CapturedStream err;
    EXPECT_EQ(PackingList_CreateFrom(in, full, err.Get()), -1);
    EXPECT_EQ(err.Text(), "Terminated: Could not write standard output\n");
    fclose(full);
    fclose(in);
}

TEST_F(PackingListWriterTest, ReadErrorIsAFailure)
{
    // Reading a directory fails on its first read.
    FILE* in = fopen(".", "r");
    ASSERT_NE(in, nullptr);
    CapturedStream out, err;
    EXPECT_EQ(PackingList_CreateFrom(in, out.Get(), err.Get()), -1);
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(err.Text(), "Terminated: Could not read standard input\n");
    fclose(in);
}

TEST_F(PackingListWriterTest, LongInputReadInManyBlocks)
{
    // More than one 8192-byte block of input, with an entry across the first block boundary.
    MakeFile("a.dat", 2, 784111777, 0644);
    std::string comments;
    while (comments.size() < 3 * 8192) {
        comments += "# filler comment line that is copied as it stands\n";
    }
    std::string head = comments.substr(0, 8190) + "\n";
    std::string input = head + "./a.dat\n" + comments;
    std::string out, err;
    EXPECT_EQ(Run(input, &out, &err), 0);
    EXPECT_EQ(out, head + "./a.dat 2 Sun, 06 Nov 1994 08:49:37 GMT 644\n" + comments);
}

TEST_F(PackingListWriterTest, WrittenListReadsBackFieldByField)
{
    struct File {
        const char* name;
        size_t size;
        int64_t modified;
        mode_t mode;
    } files[] = {
        {"a.dat", 1234, 784111777, 0644},
        {"sub/b.txt", 0, 951825600, 0600},
        {"sub/c-d", 9, -86400, 0755},
        {"z/y/x/w", 70000, 2000000000LL, 0444},
    };
    std::string input;
    for (const File& f : files) {
        MakeFile(f.name, f.size, f.modified, f.mode);
        input += std::string("./") + f.name + "\n";
    }
    input += "./gone\n";
    std::string out, err;
    ASSERT_EQ(Run(input, &out, &err), 0);

    TestList t;
    Load(&t.list, out, {Feed::Whole, 0});
    ASSERT_EQ(PackingList_Validate(&t.list), 0);
    size_t index = 0;
    int obsolete = 0;
    for (const char* line = PackingList_NextLine(&t.list, nullptr, 0); line != nullptr;
         line = PackingList_NextLine(&t.list, line, 0)) {
        size_t token = PackingList_TokenLength(line);
        std::string name(line + 2, token - 2);
        if (PackingList_LineKind(line) == PackingListObsolete) {
            EXPECT_EQ(name, "/gone");
            ++obsolete;
            continue;
        }
        ASSERT_LT(index, sizeof files / sizeof files[0]);
        const File& f = files[index++];
        std::vector<char> buffer(name.begin(), name.end());
        buffer.push_back('\0');
        ASSERT_EQ(PackingList_PrepareName(&t.list, buffer.data(), 0), 0);
        EXPECT_STREQ(buffer.data(), f.name);
        int64_t time = 0;
        int mode = 0;
        long size = PackingList_ParseStatus(&t.list, line + token, &time, &mode);
        EXPECT_EQ(size, static_cast<long>(f.size)) << f.name;
        EXPECT_EQ(time, f.modified) << f.name;
        EXPECT_EQ(mode, static_cast<int>(f.mode & 0644)) << f.name;
    }
    EXPECT_EQ(index, sizeof files / sizeof files[0]);
    EXPECT_EQ(obsolete, 1);
    EXPECT_EQ(t.list.failure, PackingListOk);
    EXPECT_EQ(t.list.version, 101);
}

// The names a written list stands for, as a run reads them (decoded under the list's version), with
// "O" in front of an obsolete line's name.
std::vector<std::string> NamesReadBack(const std::string& list, int* version)
{
    TestList t;
    Load(&t.list, list, {Feed::Whole, 0});
    EXPECT_EQ(PackingList_Validate(&t.list), 0) << list;
    std::vector<std::string> names;
    for (const char* line = PackingList_NextLine(&t.list, nullptr, 0); line != nullptr;
         line = PackingList_NextLine(&t.list, line, 0)) {
        size_t token = PackingList_TokenLength(line);
        bool obsolete = PackingList_LineKind(line) == PackingListObsolete;
        std::vector<char> buffer(line + 2, line + token);
        buffer.push_back('\0');
        EXPECT_EQ(PackingList_PrepareName(&t.list, buffer.data(), obsolete), 0) << line;
        names.push_back(obsolete ? "O" + std::string(buffer.data() + 1) : std::string(buffer.data()));
    }
    *version = t.list.version;
    return names;
}

// find | sort | pakfetch -m: names with blanks come back whole from a list of version 200, in which
// every byte that a reader or a request would take otherwise is escaped.
TEST_F(PackingListWriterTest, NamesWithBlanksRoundTrip)
{
    const char* files[] = {"notes 2024.txt", "notes",       "sub dir/a  b ", "100%.txt",
                           "x#y?z",          "caf\xc3\xa9", "plain"};
    std::string input;
    for (const char* name : files) {
        MakeFile(name, 3, 784111777, 0644);
        input += std::string("./") + name + "\n";
    }
    std::string out, err;
    ASSERT_EQ(Run(input, &out, &err), 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(out.rfind("#-#pakfetch 200 ", 0), 0u) << out;
    EXPECT_NE(out.find("\n./notes%202024.txt 3 Sun, 06 Nov 1994 08:49:37 GMT 644\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("\n./100%25.txt 3 "), std::string::npos) << out;
    EXPECT_NE(out.find("\n./x%23y%3Fz 3 "), std::string::npos) << out;
    EXPECT_EQ(out.find("O./"), std::string::npos) << out;
    int version = 0;
    std::vector<std::string> names = NamesReadBack(out, &version);
    EXPECT_EQ(version, 200);
    EXPECT_EQ(names, std::vector<std::string>(std::begin(files), std::end(files)));

    // Input with a comment of its own is already escaped: only its raw blanks need escapes.
    ASSERT_EQ(Run("# mine\n./notes 2024.txt\n./100%25.txt\n./gone%20too\n", &out, &err), 0) << err;
    EXPECT_EQ(out, "# mine\n./notes%202024.txt 3 Sun, 06 Nov 1994 08:49:37 GMT 644\n"
                   "./100%25.txt 3 Sun, 06 Nov 1994 08:49:37 GMT 644\nO./gone%20too\n");
    names = NamesReadBack(out, &version);
    EXPECT_EQ(names, (std::vector<std::string>{"notes 2024.txt", "100%.txt", "Ogone too"}));
}

// A line with a blank names the file of its whole text, or the file of its path token followed by
// that file's status (a list written before). No line may turn into the removal of another file than
// the one it names: what fits neither reading is refused.
TEST_F(PackingListWriterTest, WhichFileALineWithBlanksNames)
{
    const char* kRefused = "Terminated: No file named './";
    const struct {
        const char* name;
        std::vector<const char*> files;
        std::string input;
        int result;
        std::string written; // a line the output holds, or the start of the error report
    } rows[] = {
        {"the whole line names a file",
         {"notes", "notes 2024.txt"},
         "./notes 2024.txt\n",
         0,
         "./notes%202024.txt 1 Sun, 06 Nov 1994 08:49:37 GMT 644"},
        {"only the token names a file", {"notes"}, "./notes 2024.txt\n", -1, kRefused},
        {"neither names a file", {}, "./notes 2024.txt\n", -1, kRefused},
        {"an entry of a written list, file there",
         {"a"},
         "./a 99 Sun, 06 Nov 1994 08:49:37 GMT 600\n",
         0,
         "./a 1 Sun, 06 Nov 1994 08:49:37 GMT 644"},
        {"a hand-written entry, file there",
         {"a"},
         "./a 99 644\n",
         0,
         "./a 1 Sun, 06 Nov 1994 08:49:37 GMT 644"},
        {"an entry of a written list, file gone",
         {},
         "./old.dat 12 Sun, 06 Nov 1994 08:49:37 GMT 644\n",
         0,
         "O./old.dat"},
        {"a hand-written entry, file gone", {}, "./photo 2024 644\n", -1, kRefused},
        {"blanks behind the name", {"a"}, "./a  \n", 0, "./a 1 Sun, 06 Nov 1994 08:49:37 GMT 644"},
        {"blanks behind a name that is gone", {}, "./a  \n", -1, kRefused},
        {"CR LF line end", {"a"}, "./a\r\n", 0, "./a 1 Sun, 06 Nov 1994 08:49:37 GMT 644"},
        {"an obsolete line with a blank", {}, "O./notes 2024.txt\n", 0, "O./notes%202024.txt"},
        {"a version-101 list of its own",
         {"a b"},
         "#-#pakfetch 101\n./a b\n",
         -1,
         "Terminated: A file name with a blank cannot stand in a list of version 101"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all("w");
        std::filesystem::create_directory("w");
        std::filesystem::current_path("w");
        for (const char* f : row.files) {
            MakeFile(f, 1, 784111777, 0644);
        }
        std::string out, err;
        // Some rows give a list of removals only.
        EXPECT_EQ(Run(row.input, &out, &err, AllowEmpty()), row.result) << err;
        if (row.result == 0) {
            EXPECT_NE(out.find("\n" + row.written + "\n"), std::string::npos) << out;
            EXPECT_EQ(err, "");
        } else {
            EXPECT_EQ(err.rfind(row.written, 0), 0u) << err;
        }
        // The line never becomes the removal of its first word.
        EXPECT_EQ(out.find("O./notes\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("O./photo\n"), std::string::npos) << out;
        std::filesystem::current_path("..");
    }
}

// Names the writer cannot list: each refused with a report that names the file, and nothing written
// for a line that a line feed split off.
TEST_F(PackingListWriterTest, RefusesNamesThatWouldBreakTheListOrTheReports)
{
    const struct {
        const char* name;
        std::vector<const char*> files;
        std::string input;
        const char* err;
    } rows[] = {
        {"line feed: an obsolete line split off",
         {"a", "ok", "a\nO.Xok"},
         "./a\n./ok\nO.Xok\n",
         "Terminated: Cannot list a file name that holds a line feed: ./a%0AO.Xok\n"},
        // An entry line needs a '/' behind the line feed: the line feed is then in a directory's name.
        {"line feed: an entry split off",
         {"x\n./y"},
         "./x\n./y\n",
         "Terminated: Cannot list a file name that holds a line feed: ./x%0A.\n"},
        {"line feed in a directory's name",
         {"d\n./e/f"},
         "./d\n./e/f\n",
         "Terminated: Cannot list a file name that holds a line feed: ./d%0A.\n"},
        {"line feed in a subdirectory",
         {"s/a", "s/a\nO.Xb"},
         "./s/a\nO.Xb\n",
         "Terminated: Cannot list a file name that holds a line feed: ./s/a%0AO.Xb\n"},
        {"escaped line feed",
         {},
         "# c\n./a%0Ab\n",
         "Terminated: Cannot list a file name that holds a line feed: ./a%0Ab\n"},
        {"tab",
         {"a\tb"},
         "./a\tb\n",
         "Terminated: Cannot list a file name that holds a control character: ./a%09b\n"},
        {"C1 control in UTF-8 (CSI)",
         {"a\xc2\x9b"
          "2Jb"},
         "./a\xc2\x9b"
         "2Jb\n",
         "Terminated: Cannot list a file name that holds a control character: ./a%C2%9B2Jb\n"},
        {"next line in UTF-8",
         {"a\xc2\x85"},
         "./a\xc2\x85\n",
         "Terminated: Cannot list a file name that holds a control character: ./a%C2%85\n"},
        {"raw CSI byte",
         {"a\x9b"
          "2J"},
         "./a\x9b"
         "2J\n",
         "Terminated: Cannot list a file name that holds a control character: ./a%9B2J\n"},
        {"escaped C1 control",
         {},
         "# c\n./a%C2%9D\n",
         "Terminated: Cannot list a file name that holds a control character: ./a%C2%9D\n"},
        {"escaped raw CSI byte in an obsolete line",
         {},
         "# c\nO./a%9B\n",
         "Terminated: Cannot list a file name that holds a control character: ./a%9B\n"},
        {"braces",
         {"a}{b"},
         "./a}{b\n",
         "Terminated: Cannot list a file name that holds '{' or '}': ./a}{b\n"},
        {"brace in an obsolete line",
         {},
         "O./{x\n",
         "Terminated: Cannot list a file name that holds '{' or '}': ./{x\n"},
        {"escaped brace",
         {},
         "# c\n./%7B\n",
         "Terminated: Cannot list a file name that holds '{' or '}': ./{\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all("w");
        std::filesystem::create_directory("w");
        std::filesystem::current_path("w");
        for (const char* f : row.files) {
            MakeFile(f, 1, 784111777, 0644);
        }
        std::string out, err;
        EXPECT_EQ(Run(row.input, &out, &err), -1);
        EXPECT_EQ(err, row.err);
        EXPECT_EQ(out, "");
        std::filesystem::current_path("..");
    }
}

// Bytes 80-9F inside UTF-8 characters are no controls: such names are listed.
TEST_F(PackingListWriterTest, UTF8NamesWithContinuationBytesAreListed)
{
    const std::string names[] = {"\xe6\x9b\xb8.txt", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xc2\xa0x"};
    std::string input;
    for (const std::string& name : names) {
        MakeFile(name, 1, 784111777, 0644);
        input += "./" + name + "\n";
    }
    std::string out, err;
    ASSERT_EQ(Run(input, &out, &err), 0) << err;
    EXPECT_EQ(err, "");
    int version = 0;
    EXPECT_EQ(NamesReadBack(out, &version), std::vector<std::string>(std::begin(names), std::end(names)));
}

// Only regular files are listed: anything else is left out with a warning, never an obsolete line.
TEST_F(PackingListWriterTest, OnlyRegularFilesAreListed)
{
    MakeFile("real", 4, 784111777, 0644);
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strcpy(address.sun_path, "sock");
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    ASSERT_EQ(symlink("real", "link"), 0);
    ASSERT_EQ(mkdir("dir", 0755), 0);
    ASSERT_EQ(symlink("dir", "dirlink"), 0);
    std::string out, err;
    EXPECT_EQ(Run("./dangling\n./dir\n./dirlink\n./fifo\n./link\n./missing\n./real\n./sock\n", &out, &err),
              0);
    close(sock);
    EXPECT_EQ(out, std::string(kHead) + "./link 4 Sun, 06 Nov 1994 08:49:37 GMT 644\n"
                                        "O./missing\n"
                                        "./real 4 Sun, 06 Nov 1994 08:49:37 GMT 644\n");
    EXPECT_EQ(err, "Warning: Not a regular file, left out of the list: ./dangling\n"
                   "Warning: Not a regular file, left out of the list: ./fifo\n"
                   "Warning: Not a regular file, left out of the list: ./sock\n");
}

} // namespace
