// The password prompt's rules: terminal keys with backspace and DEL, ignored zero keys, Enter as CR
// or LF, the length limit; a piped line with its CR LF end.
#include "updater/app/PasswordPrompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keys plays the part of a terminal or pipe: Next hands out the scripted codes one at a time and
// answers -1 once they are used up, which the prompt takes as the end of input. Each test passes
// Next as the callback and its Keys as the context, then looks at the text, the returned length
// and often how far next has moved. The table rows share one form for both readers,
// PasswordPrompt_EditKeys and PasswordPrompt_ReadLine.
struct Keys {
    std::vector<int> codes;
    size_t next = 0;
    static int Next(void* context)
    {
        Keys* keys = static_cast<Keys*>(context);
        return keys->next < keys->codes.size() ? keys->codes[keys->next++] : -1;
    }
};

std::vector<int> Codes(const std::string& text)
{
    std::vector<int> codes;
    // Reading as unsigned char keeps high bytes positive: 0xe4 becomes 228, and 0xff could not be
    // mistaken for the -1 that ends the input.
    for (unsigned char c : text) {
        codes.push_back(c);
    }
    return codes;
}

struct Row {
    const char* name;
    std::string keys;
    std::string expected;
    size_t keysLeft; // keys not read behind Enter
};

TEST(PasswordPrompt, TerminalRules)
{
    // Worked row: "pw\nrest" has 7 codes, 3 are read up to the LF, so 4 are left. The row with
    // zeros gives its size of 5, since a plain literal would end at the first zero.
    const Row rows[] = {
        {"four keys, one backspace, Enter", "abcd\x08\r", "abc", 0},
        {"DEL takes back too", "abcd\x7f\r", "abc", 0},
        {"Enter alone", "\r", "", 0},
        {"LF ends as well", "pw\nrest", "pw", 4},
        {"CR ends before what follows", "pw\rrest", "pw", 4},
        {"backspace on nothing", "\x08\x08x\x7f\x7fy\r", "y", 0},
        {"zero keys are ignored", std::string("a\0b\0\r", 5), "ab", 0},
        {"other control keys are kept", "a\tb\x1b\r", "a\tb\x1b", 0},
        {"high bytes are kept", "\xe4\xf6\r", "\xe4\xf6", 0},
        {"end of input ends the password", "abc", "abc", 0},
    };
    for (const Row& row : rows) {
        Keys keys{Codes(row.keys)};
        char out[kPasswordMaxLength + 1];
        size_t length = PasswordPrompt_EditKeys(Keys::Next, &keys, out, sizeof out);
        EXPECT_EQ(std::string(out, length), row.expected) << row.name;
        // The comparison above goes by length alone, so the closing zero needs its own check.
        EXPECT_EQ(out[length], '\0') << row.name;
        EXPECT_EQ(keys.codes.size() - keys.next, row.keysLeft) << row.name;
    }
}

TEST(PasswordPrompt, TerminalLimitIs8190Characters)
{
    // Of 8200 keys the first 8190 are kept and 10 dropped; the backspace then leaves 8189, not
    // 8199 cut to 8190.
    Keys keys{Codes(std::string(8200, 'k') + "\x08" + "\r")};
    char out[kPasswordMaxLength + 1];
    size_t length = PasswordPrompt_EditKeys(Keys::Next, &keys, out, sizeof out);
    // Keys past the limit are dropped; a backspace still takes back the last one kept.
    EXPECT_EQ(length, 8189u);
    EXPECT_EQ(std::string(out), std::string(8189, 'k'));

    Keys exact{Codes(std::string(8190, 'k') + "\r")};
    EXPECT_EQ(PasswordPrompt_EditKeys(Keys::Next, &exact, out, sizeof out), 8190u);

    // The limit follows the buffer size passed in: 4 bytes hold 3 characters and the closing zero,
    // so "def" is dropped.
    Keys small{Codes("abcdef\r")};
    char tiny[4];
    EXPECT_EQ(PasswordPrompt_EditKeys(Keys::Next, &small, tiny, sizeof tiny), 3u);
    EXPECT_STREQ(tiny, "abc");
}

TEST(PasswordPrompt, PipedLine)
{
    const Row rows[] = {
        {"LF end", "secret\nnext line", "secret", 9},
        {"CR LF end", "secret\r\n", "secret", 0},
        {"no line end", "secret", "secret", 0},
        {"empty line", "\nx", "", 1},
        {"CR inside stays", "se\rcret\n", "se\rcret", 0},
        {"a CR at the end of input ends the line", "secret\r", "secret", 0},
        {"backspace is a character here", "ab\x08\n", "ab\x08", 0},
        {"zero bytes stay", std::string("a\0b\n", 4), std::string("a\0b", 3), 0},
    };
    for (const Row& row : rows) {
        Keys keys{Codes(row.keys)};
        char out[kPasswordMaxLength + 1];
        size_t length = PasswordPrompt_ReadLine(Keys::Next, &keys, out, sizeof out);
        EXPECT_EQ(std::string(out, length), row.expected) << row.name;
        EXPECT_EQ(keys.codes.size() - keys.next, row.keysLeft) << row.name;
    }
    Keys longLine{Codes(std::string(9000, 'x') + "\n")};
    char out[kPasswordMaxLength + 1];
    EXPECT_EQ(PasswordPrompt_ReadLine(Keys::Next, &longLine, out, sizeof out), kPasswordMaxLength);
    // The part of the line that does not fit is still read up to its LF, so it cannot turn up as
    // the next line.
    EXPECT_EQ(longLine.next, longLine.codes.size());
}

} // namespace
