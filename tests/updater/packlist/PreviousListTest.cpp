// The old list of -m --previous: which names it yields (decoded as its version says), which of them a
// new list has to name as obsolete, and the writer's obsolete lines for them in the list's own form.
#include "PackListTestSupport.h"

#include "updater/packlist/PackingListWriter.h"
#include "updater/packlist/PreviousList.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Runs PreviousList_Obsolete on lists built in memory. Results are compared as vectors, so order
// counts: removed files in the old list's order, then the directories they leave empty, deepest
// first. With old files d/e/f/x and d/y and only k named, the answer is both files, then d/e/f,
// d/e and d, so each directory comes after everything it held.
TEST(PreviousListObsolete, Table)
{
    const struct {
        const char* name;
        Names files;
        Names obsolete;
        // The names the new list gives, in any spelling: ./sub//x and ././y/ have to match the old
        // sub/x and y, so the function under test must bring them to one form itself.
        Names named;
        Names gone;
    } rows[] = {
        {"nothing removed", {"a", "b"}, {}, {"a", "b", "c"}, {}},
        {"a removed file", {"a", "b", "c"}, {}, {"a", "c"}, {"b"}},
        {"a directory left empty goes behind its files",
         {"a", "sub/x", "sub/y"},
         {},
         {"a"},
         {"sub/x", "sub/y", "sub"}},
        {"a directory that still holds a name stays", {"sub/x", "sub/y"}, {}, {"sub/y"}, {"sub/x"}},
        {"a directory the input names stays", {"sub/x"}, {}, {"sub"}, {"sub/x"}},
        {"deepest directories first",
         {"k", "d/e/f/x", "d/y"},
         {},
         {"k"},
         {"d/e/f/x", "d/y", "d/e/f", "d/e", "d"}},
        {"only the emptied part of a tree", {"d/e/x", "d/z"}, {}, {"d/z"}, {"d/e/x", "d/e"}},
        {"names compared as the lists compare them", {"sub/x", "y"}, {}, {"./sub//x", "././y/"}, {}},
        {"old obsolete lines are kept on", {"a"}, {"gone.dll", "olddir"}, {"a"}, {"gone.dll", "olddir"}},
        {"an old obsolete name that is listed again is not", {"a"}, {"b"}, {"a", "b"}, {}},
        {"an old obsolete name that now holds a listed file is not", {"a"}, {"b"}, {"a", "b/c"}, {}},
        {"a file that became a directory is not removed", {"a"}, {}, {"a/b"}, {}},
        {"each name once", {"a"}, {"a"}, {}, {"a"}},
        {"an empty new list removes everything", {"x/a", "b"}, {}, {}, {"x/a", "b", "x"}},
        {"an empty old list removes nothing", {}, {}, {"a"}, {}},
    };
    for (const auto& row : rows) {
        PreviousList previous;
        previous.files = row.files;
        previous.obsolete = row.obsolete;
        // A set has no order, so the order of the answer can only come from the old list.
        std::unordered_set<std::string> named(row.named.begin(), row.named.end());
        EXPECT_EQ(PreviousList_Obsolete(previous, named), row.gone) << row.name;
    }
}

// Empty components, "." components and a trailing slash drop out: a/./b/. gives a/b, and "." alone
// leaves the empty string. Only a whole component counts, so ..a keeps its dots.
TEST(PreviousListNormal, Table)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a/b", "a/b"}, {"./a/b", "a/b"}, {"a//b/", "a/b"}, {"a/./b/.", "a/b"},
        {".", ""},      {"", ""},         {"..a", "..a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PreviousList_Normal(c.first), c.second) << c.first;
    }
}

// Each test works in a directory of its own, made current, as the writer names files relative to it.
class PreviousListTest : public testing::Test {
protected:
    static void Write(const std::string& name, const std::string& text)
    {
        std::filesystem::path path(name);
        if (path.has_parent_path()) {
            std::filesystem::create_directories(path.parent_path());
        }
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the caller goes on. Opening truncates, so a second call with the same name
        // replaces the file, which Read relies on for old.lst.
        std::ofstream(name, std::ios::binary) << text;
    }
    // Reads the old list from a file holding text. Answers the result and fills previous and err.
    static int Read(const std::string& text, PreviousList* previous, std::string* err)
    {
        Write("old.lst", text);
        CapturedStream errStream;
        int result = PreviousList_Read("old.lst", errStream.Get(), previous);
        *err = errStream.Text();
        return result;
    }
    // The writer over input with the old list; answers its result and fills out and err.
    static int Create(const std::string& input, const PreviousList& previous, std::string* out,
                      std::string* err)
    {
        // fmemopen may refuse a size of zero, so an empty input comes from /dev/null, which ends
        // at once. The cast only satisfies the void* parameter, as mode "r" does not write to the
        // string.
        FILE* in = input.empty() ? fopen("/dev/null", "r")
                                 : fmemopen(const_cast<char*>(input.data()), input.size(), "r");
        CapturedStream outStream, errStream;
        int result = PackingList_CreateFrom(in, outStream.Get(), errStream.Get(), &previous);
        fclose(in);
        *out = outStream.Text();
        *err = errStream.Text();
        return result;
    }

    ScratchCurrentDirectory m_dir{"/tmp/packlist-previous-XXXXXX"};
};

// The status part of an entry line for the reader's rows: it starts with the blank that ends the
// path and closes the line, so a row puts it straight behind a name.
const char kEntry[] = " 1 Sun, 06 Nov 1994 08:49:37 GMT 644\n";

// The version decides for entries and obsolete lines alike. Under 101, a%20b and c%41 stay as they
// are; with a version 200 line, or a comment on top and no version line, escapes are decoded, so
// they become "a b" and cA. The leading ./ or O./ is not part of the name.
TEST_F(PreviousListTest, ReadsNamesAsTheListVersionSays)
{
    const struct {
        const char* name;
        std::string text;
        Names files;
        Names obsolete;
    } rows[] = {
        {"version 101: as they stand",
         "#-#pakfetch 101 x\n./a%20b" + std::string(kEntry) + "O./c%41\n",
         {"a%20b"},
         {"c%41"}},
        {"no version line: decoded", "# mine\n./a%20b" + std::string(kEntry) + "O./c%41\n", {"a b"}, {"cA"}},
        {"version 200 line: decoded", "#-#pakfetch 200 x\n./sub/%25x" + std::string(kEntry), {"sub/%x"}, {}},
        {"redirect and comments are no names", "# c\nR/pub/\n\n./a" + std::string(kEntry), {"a"}, {}},
        {"a signed list: digest and trailer lines",
         "# s\n./a 1 Sun, 06 Nov 1994 08:49:37 GMT 644 sha256=" + std::string(64, '0') +
             "\n#-#signed 1700000000\n#-#signature AAAA\n",
         {"a"},
         {}},
        {"an empty list", "", {}, {}},
        {"a last line without its line end", "# c\n./a 1 Sun, 06 Nov 1994 08:49:37 GMT 644", {"a"}, {}},
    };
    for (const auto& row : rows) {
        PreviousList previous;
        std::string err;
        EXPECT_EQ(Read(row.text, &previous, &err), 0) << row.name << ": " << err;
        EXPECT_EQ(previous.files, row.files) << row.name;
        EXPECT_EQ(previous.obsolete, row.obsolete) << row.name;
        EXPECT_EQ(err, "") << row.name;
    }
}

// The name check has to see decoded names: ./%2Fetc%2Fpasswd shows its leading slash only once %2F
// is decoded, which happens here because the list has no version 101 line.
TEST_F(PreviousListTest, RefusesWhatARunRefuses)
{
    const struct {
        const char* name;
        std::string text;
        std::string err;
    } rows[] = {
        {"an unknown line", "# c\nX\n", "Terminated: Packing list syntax. Unrecognized line.\n"},
        {"two dots", "# c\n./a/../b" + std::string(kEntry),
         "Terminated. Packing list may not contain \"..\" in file names\n"},
        {"an escaped absolute name", "# c\n./%2Fetc%2Fpasswd" + std::string(kEntry),
         "Terminated. Packing list may not contain \"..\" in file names\n"},
        {"a newer version", "#-#pakfetch 201\n",
         "Terminated: This packing list requires newer version of pakfetch.\n"},
    };
    for (const auto& row : rows) {
        PreviousList previous;
        std::string err;
        EXPECT_EQ(Read(row.text, &previous, &err), -1) << row.name;
        EXPECT_EQ(err, row.err) << row.name;
    }
    // A missing file cannot be a row of the table, since Read writes old.lst before reading it.
    PreviousList previous;
    CapturedStream err;
    EXPECT_EQ(PreviousList_Read("no-such.lst", err.Get(), &previous), -1);
    EXPECT_EQ(err.Text(), "Terminated: can't read previous list 'no-such.lst': No such file or directory\n");
}

TEST_F(PreviousListTest, WriterAddsObsoleteLinesInTheListsForm)
{
    Write("keep.txt", "k");
    PreviousList previous;
    previous.files = {"keep.txt", "gone.txt", "dir/old.txt", "100%.txt", "a b.txt"};
    // Only the start of the entry is fixed: the size is 1 for the single byte, but the
    // modification time is that of the test run.
    const std::string keep = "./keep.txt 1 ";
    const struct {
        const char* name;
        std::string input;
        std::string head; // the output's start up to the first entry
        std::string tail; // the output behind the entry line of keep.txt
    } rows[] = {
        {"a list of its own: a name with a blank makes it escaped", "./keep.txt\n",
         "#-#pakfetch 200 Packing List for pakfetch 3.00, names escaped\n",
         "O./gone.txt\nO./dir/old.txt\nO./100%25.txt\nO./a%20b.txt\nO./dir\n"},
        {"the input's own head, version 200: escaped", "# mine\n./keep.txt\n", "# mine\n",
         "O./gone.txt\nO./dir/old.txt\nO./100%25.txt\nO./a%20b.txt\nO./dir\n"},
    };
    for (const auto& row : rows) {
        std::string out, err;
        EXPECT_EQ(Create(row.input, previous, &out, &err), 0) << row.name << ": " << err;
        EXPECT_EQ(out.rfind(row.head, 0), 0u) << row.name << ": " << out;
        size_t entry = out.find(keep);
        // This has to stop the test: with no entry, find would give npos, npos + 1 wraps to 0, and
        // the whole output would be compared with the tail.
        ASSERT_NE(entry, std::string::npos) << row.name << ": " << out;
        EXPECT_EQ(out.substr(out.find('\n', entry) + 1), row.tail) << row.name;
        EXPECT_EQ(err, "") << row.name;
    }
}

// A percent sign or # does not force escapes; only a blank does. So 100%.txt stands as it is here,
// while the test above, with "a b.txt" in the old list, gets 100%25.txt.
TEST_F(PreviousListTest, WriterKeepsPlainNamesInVersion101)
{
    Write("keep.txt", "k");
    PreviousList previous;
    previous.files = {"keep.txt", "100%.txt", "sub/x#y"};
    std::string out, err;
    EXPECT_EQ(Create("./keep.txt\n", previous, &out, &err), 0) << err;
    EXPECT_EQ(out.rfind("#-#pakfetch 101 ", 0), 0u) << out;
    // The 8 is the length of "GMT 644\n", so the rest starts right behind the entry of keep.txt.
    // The head has "(GMT)" but not this text, so the first match is the entry, provided its mode
    // is written as 644.
    EXPECT_EQ(out.substr(out.find("GMT 644\n") + 8), "O./100%.txt\nO./sub/x#y\nO./sub\n");
}

// The input's own version line is kept, so the writer cannot move to version 200 to escape the
// blank. The input's one name is plain; the refusal comes from the old list's name alone.
TEST_F(PreviousListTest, WriterRefusesABlankInAVersion101ListOfTheInput)
{
    Write("keep.txt", "k");
    PreviousList previous;
    previous.files = {"a b.txt"};
    std::string out, err;
    EXPECT_EQ(Create("#-#pakfetch 101 mine\n./keep.txt\n", previous, &out, &err), -1);
    EXPECT_NE(err.find("A file name with a blank cannot stand in a list of version 101"), std::string::npos)
        << err;
    EXPECT_NE(err.find("./a b.txt"), std::string::npos) << err;
}

// With an empty input the old list is the only source of names, so the refusal shows that obsolete
// names pass the same check as input lines. The report puts ./ in front of the name.
TEST_F(PreviousListTest, WriterRefusesNamesItWouldRefuseInTheInput)
{
    PreviousList previous;
    previous.files = {"x{y}"};
    std::string out, err;
    EXPECT_EQ(Create("", previous, &out, &err), -1);
    EXPECT_EQ(err, "Terminated: Cannot list a file name that holds '{' or '}': ./x{y}\n");
}

// With an old list the head is written even though no input line asks for it. No name holds a
// blank, so it says version 101, and sub follows both files.
TEST_F(PreviousListTest, EmptyInputGivesAListOfRemovalsOnly)
{
    PreviousList previous;
    previous.files = {"sub/a", "b"};
    std::string out, err;
    EXPECT_EQ(Create("", previous, &out, &err), 0) << err;
    EXPECT_EQ(out,
              "#-#pakfetch 101 Packing List for pakfetch 1.01-1.14\n"
              "# Written by pakfetch -m: size, modification time (GMT) and permission bits of each file\n"
              "O./sub/a\nO./b\nO./sub\n");
    // Without an old list an empty input still gives nothing at all.
    FILE* in = fopen("/dev/null", "r");
    CapturedStream plainOut, plainErr;
    EXPECT_EQ(PackingList_CreateFrom(in, plainOut.Get(), plainErr.Get()), 0);
    fclose(in);
    EXPECT_EQ(plainOut.Text(), "");
}

// The blanks force version 200, so gone dir/x%y is written with %20 and %25 and must come back
// decoded. Removals land in obsolete and not in files, which lets a later list carry them on.
TEST_F(PreviousListTest, WrittenListReadsBackWithTheRemovals)
{
    Write("keep.txt", "k");
    Write("a b.txt", "s");
    PreviousList previous;
    previous.files = {"keep.txt", "a b.txt", "gone dir/x%y"};
    std::string out, err;
    ASSERT_EQ(Create("./keep.txt\n./a b.txt\n", previous, &out, &err), 0) << err;
    Write("new.lst", out);
    PreviousList again;
    ASSERT_EQ(Read(out, &again, &err), 0) << err;
    // The parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(again.files, (Names{"keep.txt", "a b.txt"}));
    EXPECT_EQ(again.obsolete, (Names{"gone dir/x%y", "gone dir"}));
}

} // namespace
