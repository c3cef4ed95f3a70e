// gui::Edit as a line editor: keys in, text, cursor and selection out; by whole UTF-8 characters,
// words and the whole line; the byte limit; the password field; scrolling to the cursor; pasted
// text. A text in a table marks the cursor with '|' and, when something is selected, the other end
// of the selection with '^'.
#include "client/gui/Edit.h"
#include "client/gui/Font.h"

#include "tests/client/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Drives an edit field with keys, pastes and clicks and compares its state as one marked string.
// Parse splits such a string into text, cursor and anchor, a fresh field is loaded with them, and
// after the input Mark writes the field's state back in the same notation. Parse and Mark must
// therefore stay exact inverses, which RunRows checks on every row before it sends a key. Tests
// about the limit, scrolling, clicks and masking work on a field directly, since they need pixel
// positions or settings that the key tables do not carry.
struct Marked {
    std::string text;
    std::size_t cursor;
    std::size_t anchor;
};

// The markers are not copied to the text, so the offsets are byte offsets into the clean text:
// "a^bc|d" gives "abcd", anchor 1 and cursor 3. A tested text can't contain '|' or '^' itself, and
// a string without '|' leaves the cursor at npos.
Marked Parse(const std::string& marked)
{
    Marked m{"", std::string::npos, std::string::npos};
    for (char c : marked) {
        if (c == '|') {
            m.cursor = m.text.size();
        } else if (c == '^') {
            m.anchor = m.text.size();
        } else {
            m.text.push_back(c);
        }
    }
    // Without '^' the anchor falls on the cursor, which Select takes as an empty selection.
    if (m.anchor == std::string::npos) {
        m.anchor = m.cursor;
    }
    return m;
}

// The field's state in the tables' notation.
std::string Mark(const gui::Edit& e)
{
    std::string text = e.GetEditText();
    const std::size_t cursor = e.GetCursor();
    // The field reports its selection as start and end, not by direction, so the anchor is
    // whichever end is not the cursor. With selection 1 to 3 and the cursor at 3 the anchor is 1;
    // with the cursor at 1 it is 3.
    const std::size_t anchor = e.GetSelectionStart() == cursor ? e.GetSelectionEnd() : e.GetSelectionStart();
    std::string out;
    // Runs one step past the last byte, so that a marker at the end of the text, as in "ab|", is
    // written too.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        // An empty selection prints just the cursor, matching what Parse accepts without '^'.
        if (i == anchor && anchor != cursor) {
            out += '^';
        }
        if (i == cursor) {
            out += '|';
        }
        if (i < text.size()) {
            out += text[i];
        }
    }
    return out;
}

// Takes plain ints, so that rows can combine modifiers with | without casts. A unicode of 0 stands
// for a key that produces no character, such as an arrow.
SDL_keysym Key(int sym, int mod = KMOD_NONE, int unicode = 0)
{
    SDL_keysym k;
    k.scancode = 0;
    k.sym = static_cast<SDLKey>(sym);
    k.mod = static_cast<SDLMod>(mod);
    k.unicode = static_cast<Uint16>(unicode);
    return k;
}

// A key that types itself.
SDL_keysym Char(int c)
{
    // SDL's key symbols equal the character codes in ASCII. Beyond that every character gets the
    // same symbol, so the field can tell "é" from "€" by the unicode value alone. A capital comes
    // with its own code as symbol and without Shift.
    return Key(c < 128 ? c : SDLK_WORLD_0, KMOD_NONE, c);
}

// The bit of one side, as a single held key sets it; SDL's KMOD_CTRL and KMOD_SHIFT combine the
// left and right bits.
constexpr int kCtrl = KMOD_LCTRL;
constexpr int kShift = KMOD_LSHIFT;

class EditTest : public guitest::ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        font = std::make_unique<Font>(guitest::kFontFile, 15);
        root = std::make_unique<gui::Surface>(m_control.get(), 0, 0, 640, 480);
        // The fields under test get no font of their own, just this root as their parent, so the
        // font is set before a test creates one.
        root->SetFont(font.get());
    }
    void TearDown() override
    {
        // The root holds a bare pointer to the font, so it goes first.
        root.reset();
        font.reset();
        ScreenTest::TearDown();
    }

    std::unique_ptr<Font> font;
    std::unique_ptr<gui::Surface> root;
};

// One case of a key table: the state before, the keys in the order they are pressed, and the state
// after. The name appears in the failure message.
struct Row {
    const char* name;
    const char* before;
    std::vector<SDL_keysym> keys;
    const char* after;
};

// Runs each row on a new field, so no text, scroll position or selection carries over to the next.
// A mask of 0 leaves the field unmasked.
void RunRows(gui::Surface* root, const std::vector<Row>& rows, char mask = 0)
{
    for (const Row& row : rows) {
        gui::Edit e(root, 0, 0, 200, 25);
        e.SetPasswordChar(mask);
        const Marked before = Parse(row.before);
        e.SetEditText(before.text);
        // The second argument is where the cursor ends up. "a|bc^d" calls Select(3, 1), a
        // selection made backwards, and the cursor must stay at 1 rather than move to the larger
        // end.
        e.Select(before.anchor, before.cursor);
        // Shows that the field took the starting state as written; otherwise a wrong result below
        // could come from the set-up. A failure leaves RunRows and skips the rest of the table.
        ASSERT_EQ(Mark(e), row.before) << row.name << ": the table's notation";
        for (const SDL_keysym& key : row.keys) {
            e.OnKeyDown(key);
        }
        EXPECT_EQ(Mark(e), row.after) << row.name;
    }
}

// Word steps differ by direction: left stops at a word's start, right at a word's end, and both
// pass over blanks on the way. From "hello| big world" a step right lands behind "big". While
// something is selected, Backspace and Delete remove just that, even with Ctrl held.
TEST_F(EditTest, KeysMoveTheCursorAndEditWhereItIs)
{
    // The third argument of Key is the control character that comes with the key: 1 for Ctrl+A, 2
    // for Ctrl+B, 23 for Ctrl+W and 9 for Tab. The field must not insert these as text.
    const std::vector<Row> rows = {
        {"typing in the middle", "ab|cd", {Char('X'), Char('Y')}, "abXY|cd"},
        {"left, then typing", "abc|", {Key(SDLK_LEFT), Key(SDLK_LEFT), Char('-')}, "a-|bc"},
        {"left stops at the start", "|ab", {Key(SDLK_LEFT)}, "|ab"},
        {"right stops at the end", "ab|", {Key(SDLK_RIGHT)}, "ab|"},
        {"home and end", "ab|cd", {Key(SDLK_HOME), Char('>'), Key(SDLK_END), Char('<')}, ">abcd<|"},
        {"backspace in the middle", "ab|cd", {Key(SDLK_BACKSPACE)}, "a|cd"},
        {"backspace at the start does nothing", "|ab", {Key(SDLK_BACKSPACE)}, "|ab"},
        {"delete in the middle", "ab|cd", {Key(SDLK_DELETE)}, "ab|d"},
        {"delete at the end does nothing", "ab|", {Key(SDLK_DELETE)}, "ab|"},
        {"ctrl+left to the start of a word", "hello big world|", {Key(SDLK_LEFT, kCtrl)}, "hello big |world"},
        {"ctrl+left twice",
         "hello big world|",
         {Key(SDLK_LEFT, kCtrl), Key(SDLK_LEFT, kCtrl)},
         "hello |big world"},
        {"ctrl+left over punctuation",
         "one, two|",
         {Key(SDLK_LEFT, kCtrl), Key(SDLK_LEFT, kCtrl)},
         "|one, two"},
        {"ctrl+right to the end of a word", "|hello big", {Key(SDLK_RIGHT, kCtrl)}, "hello| big"},
        {"ctrl+right over blanks", "hello| big world", {Key(SDLK_RIGHT, kCtrl)}, "hello big| world"},
        {"ctrl+backspace deletes the word before",
         "say hello there|",
         {Key(SDLK_BACKSPACE, kCtrl)},
         "say hello |"},
        {"ctrl+backspace in a word", "say hel|lo", {Key(SDLK_BACKSPACE, kCtrl)}, "say |lo"},
        {"ctrl+backspace takes the blanks with the word",
         "say hello  |",
         {Key(SDLK_BACKSPACE, kCtrl)},
         "say |"},
        {"ctrl+w deletes the word before", "say hello|", {Key(SDLK_w, kCtrl, 23)}, "say |"},
        {"ctrl+delete deletes the word after", "|say hello", {Key(SDLK_DELETE, kCtrl)}, "| hello"},
        {"shift+left selects", "abc|", {Key(SDLK_LEFT, kShift), Key(SDLK_LEFT, kShift)}, "a|bc^"},
        {"shift+right selects", "|abc", {Key(SDLK_RIGHT, kShift)}, "^a|bc"},
        {"shift+home selects to the start", "ab|cd", {Key(SDLK_HOME, kShift)}, "|ab^cd"},
        {"shift+end selects to the end", "ab|cd", {Key(SDLK_END, kShift)}, "ab^cd|"},
        {"ctrl+shift+left selects a word", "hi there|", {Key(SDLK_LEFT, kCtrl | kShift)}, "hi |there^"},
        {"shift back over the anchor", "a^b|c", {Key(SDLK_LEFT, kShift), Key(SDLK_LEFT, kShift)}, "|a^bc"},
        {"typing replaces the selection", "a^bc|d", {Char('X')}, "aX|d"},
        {"backspace deletes the selection", "a^bc|d", {Key(SDLK_BACKSPACE)}, "a|d"},
        {"delete deletes the selection", "a|bc^d", {Key(SDLK_DELETE)}, "a|d"},
        {"ctrl+backspace deletes the selection only", "one t^wo|", {Key(SDLK_BACKSPACE, kCtrl)}, "one t|"},
        {"left collapses a selection to its start", "a^bc|d", {Key(SDLK_LEFT)}, "a|bcd"},
        {"right collapses a selection to its end", "a|bc^d", {Key(SDLK_RIGHT)}, "abc|d"},
        {"home drops the selection", "a^bc|d", {Key(SDLK_HOME)}, "|abcd"},
        {"ctrl+a selects everything", "ab|cd", {Key(SDLK_a, kCtrl, 1)}, "^abcd|"},
        {"ctrl+a, then typing replaces everything", "ab|cd", {Key(SDLK_a, kCtrl, 1), Char('z')}, "z|"},
        {"ctrl+a in an empty field", "|", {Key(SDLK_a, kCtrl, 1)}, "|"},
        {"ctrl with another letter types nothing", "ab|", {Key(SDLK_b, kCtrl, 2)}, "ab|"},
        {"up, down and tab type nothing", "ab|", {Key(SDLK_UP), Key(SDLK_DOWN), Key(SDLK_TAB, 0, 9)}, "ab|"},
    };
    RunRows(root.get(), rows);
}

// "é" is two bytes, "€" three, "😀" four: every step and deletion takes a whole character.
TEST_F(EditTest, StepsAndDeletionsTakeWholeUtf8Characters)
{
    // Some literals are split because a hex escape takes in every hex digit that follows: unsplit,
    // the b after "\xAC" would become part of the escape. Invalid bytes count singly, so Backspace
    // on the cut sequence E2 82 removes 82 and leaves E2.
    const std::vector<Row> rows = {
        {"left over a two-byte character", "a\xC3\xA9|", {Key(SDLK_LEFT)}, "a|\xC3\xA9"},
        {"left over a four-byte character", "a\xF0\x9F\x98\x80|", {Key(SDLK_LEFT)}, "a|\xF0\x9F\x98\x80"},
        {"right over a three-byte character",
         "|\xE2\x82\xAC"
         "b",
         {Key(SDLK_RIGHT)},
         "\xE2\x82\xAC|b"},
        {"backspace in the middle", "x\xE2\x82\xAC|y", {Key(SDLK_BACKSPACE)}, "x|y"},
        {"delete in the middle", "x|\xC3\xA9y", {Key(SDLK_DELETE)}, "x|y"},
        {"typing between two characters", "\xC3\xA9|\xC3\xA9", {Char(0xFC)}, "\xC3\xA9\xC3\xBC|\xC3\xA9"},
        {"shift+left selects one character", "a\xC3\xA9|", {Key(SDLK_LEFT, kShift)}, "a|\xC3\xA9^"},
        {"a word of letters beyond ASCII",
         "gr\xC3\xBC\xC3\x9F"
         "e sch\xC3\xB6n|",
         {Key(SDLK_LEFT, kCtrl)},
         "gr\xC3\xBC\xC3\x9F"
         "e |sch\xC3\xB6n"},
        {"ctrl+backspace over such a word",
         "gr\xC3\xBC\xC3\x9F"
         "e|",
         {Key(SDLK_BACKSPACE, kCtrl)},
         "|"},
        {"a stray continuation byte is a character of its own",
         "a\x80|b",
         {Key(SDLK_LEFT), Key(SDLK_LEFT)},
         "|a\x80"
         "b"},
        {"a cut sequence is one byte at a time", "\xE2\x82|", {Key(SDLK_BACKSPACE)}, "\xE2|"},
    };
    RunRows(root.get(), rows);
}

// A password field hides where its words begin: word steps go to the ends.
TEST_F(EditTest, APasswordFieldHasNoWords)
{
    // The rows show the real text rather than stars, because Mark reads GetEditText. In "my
    // se|cret" the word step would stop after the blank in an open field; here it runs on to the
    // start.
    const std::vector<Row> rows = {
        {"ctrl+left to the start", "my secret|", {Key(SDLK_LEFT, kCtrl)}, "|my secret"},
        {"ctrl+right to the end", "|my secret", {Key(SDLK_RIGHT, kCtrl)}, "my secret|"},
        {"ctrl+backspace clears before the cursor", "my se|cret", {Key(SDLK_BACKSPACE, kCtrl)}, "|cret"},
        {"ctrl+w too", "my secret|", {Key(SDLK_w, kCtrl, 23)}, "|"},
        {"characters still one at a time", "my secret|", {Key(SDLK_LEFT), Key(SDLK_BACKSPACE)}, "my secr|t"},
    };
    RunRows(root.get(), rows, '*');
}

TEST_F(EditTest, TheByteLimitHoldsInTheMiddleAndWithASelection)
{
    gui::Edit e(root.get(), 0, 0, 200, 25);
    // The limit counts bytes, not characters, and is set before the text that fills it exactly.
    e.SetMaxBytes(4);
    e.SetEditText("abcd");
    e.Select(2, 2);
    e.OnKeyDown(Char('x'));
    EXPECT_EQ(Mark(e), "ab|cd") << "full";
    // Replacing "bc" frees two bytes and "é" needs two: 4 - 2 + 2 = 4 still fits. A check against
    // the old length alone would refuse the key.
    e.Select(1, 3);
    e.OnKeyDown(Char(0xE9));
    EXPECT_EQ(Mark(e), "a\xC3\xA9|d") << "the selection's room counts";
    e.Select(0, 4);
    e.OnKeyDown(Char(0x20AC));
    EXPECT_EQ(Mark(e), "\xE2\x82\xAC|");
}

// What a paste inserts: no controls or line ends, no broken UTF-8, and cut at a character
// boundary to the byte limit.
TEST_F(EditTest, InsertedTextIsCleanedAndCutToTheLimit)
{
    // The pasted text is a std::string so that a row can give its length and carry a NUL, as in
    // the three bytes of "a\0b". Of an escape sequence just the control byte goes; its printable
    // rest, "[0m", stays.
    struct PasteRow {
        const char* name;
        const char* before;
        std::size_t limit;
        std::string pasted;
        const char* after;
    } rows[] = {
        {"plain", "a|b", 100, "XY", "aXY|b"},
        {"line ends and tabs go", "|", 100, "one\r\ntwo\tthree\n", "onetwothree|"},
        {"controls and DEL go", "|", 100,
         std::string("a\x01\x1b[0m\x7f"
                     "b",
                     8),
         "a[0mb|"},
        {"NUL goes", "|", 100, std::string("a\0b", 3), "ab|"},
        {"C1 controls go", "|", 100,
         "a\xC2\x85"
         "b",
         "ab|"},
        {"UTF-8 stays", "|", 100,
         "C\xC3\xA9"
         "cil \xE2\x82\xAC",
         "C\xC3\xA9"
         "cil \xE2\x82\xAC|"},
        {"broken UTF-8 goes", "|", 100,
         "a\xC3(\x80"
         "b\xF0\x9F",
         "a(b|"},
        {"an overlong form goes", "|", 100,
         "a\xC0\x8A"
         "b",
         "ab|"},
        {"replaces the selection", "a^bc|d", 100, "X", "aX|d"},
        {"cut to the limit", "ab|", 5, "cdefg", "abcde|"},
        {"cut before a character that does not fit", "ab|", 5, "c\xE2\x82\xAC", "abc|"},
        {"nothing fits", "abcde|", 5, "x", "abcde|"},
    };
    for (const PasteRow& row : rows) {
        gui::Edit e(root.get(), 0, 0, 200, 25);
        e.SetMaxBytes(row.limit);
        const Marked before = Parse(row.before);
        e.SetEditText(before.text);
        e.Select(before.anchor, before.cursor);
        // The cleaning belongs to this call: SetEditText keeps stray bytes, which the UTF-8 table
        // relies on. For the limit of 5, "ab" plus "c" makes 3 bytes and the three-byte "€" would
        // make 6, so it is left out whole.
        e.InsertText(row.pasted);
        EXPECT_EQ(Mark(e), row.after) << row.name;
    }
}

// The cursor stays inside the field: a long text scrolls to keep it in view, in either direction,
// and the cursor is drawn where the next character goes.
TEST_F(EditTest, TheFieldScrollsToKeepTheCursorInView)
{
    gui::Edit e(root.get(), 0, 0, 150, 25);
    root->AddChild(&e);
    e.OnFocusIn();
    // Types 26 characters, more than the 150 pixels hold, so the view has to follow the cursor key
    // by key.
    for (char c : std::string("nosuchhost.invalid.example")) {
        e.OnKeyDown(Char(c));
    }
    EXPECT_GT(e.GetFirstShown(), 0u) << "scrolled along while typing";
    EXPECT_LE(e.GetCursorX(), 150 - 2);
    EXPECT_GE(e.GetCursorX(), gui::Edit::kTextX);

    e.Redraw();
    SDL_Surface* image = e.GetSDLSurface();
    // Takes the background from the field itself, near its corner, so that the cursor checks
    // compare with what was really painted.
    const Uint32 white = guitest::RawPixel(image, 2, 2);
    // The cursor: a dark column at its place, the full inner height but the insets.
    EXPECT_NE(guitest::RawPixel(image, e.GetCursorX(), 12), white);
    EXPECT_NE(guitest::RawPixel(image, e.GetCursorX(), 5), white);

    e.OnKeyDown(Key(SDLK_HOME));
    EXPECT_EQ(e.GetFirstShown(), 0u) << "back to the start";
    EXPECT_EQ(e.GetCursorX(), gui::Edit::kTextX);
    e.OnKeyDown(Key(SDLK_END));
    const std::size_t first = e.GetFirstShown();
    EXPECT_GT(first, 0u);
    // Three steps back from the end stay within the shown part, so the first shown byte must not
    // change.
    for (int i = 0; i < 3; ++i) {
        e.OnKeyDown(Key(SDLK_LEFT));
    }
    EXPECT_EQ(e.GetFirstShown(), first) << "moving inside the view does not scroll";
    // The cursor returns to the end first; from three characters before it, the word deletion
    // would leave "ple" standing. The two deletions then take "example" and "invalid." and leave
    // "nosuchhost.".
    e.OnKeyDown(Key(SDLK_END));
    e.OnKeyDown(Key(SDLK_BACKSPACE, kCtrl));
    e.OnKeyDown(Key(SDLK_BACKSPACE, kCtrl));
    EXPECT_LT(e.GetFirstShown(), first) << "deleting the end pulls the text back into view";
    root->RemoveChild(&e);
}

// A click puts the cursor at the boundary nearest to it (screen coordinates); a click past the end
// at the end; with Shift it selects from the cursor.
TEST_F(EditTest, AClickPutsTheCursorAtTheNearestBoundary)
{
    gui::Edit e(root.get(), 40, 20, 200, 25);
    root->AddChild(&e);
    // Clicks come in screen coordinates, so the field's screen position must be up to date before
    // GetScreenX is used.
    root->UpdatePositions();
    e.SetEditText("hello world");
    // Measures a boundary by putting the cursor there, so it changes the field's state; both
    // positions are taken before the first click.
    auto xOf = [&](std::size_t pos) {
        e.Select(pos, pos);
        return static_cast<short>(e.GetScreenX() + e.GetCursorX());
    };
    const short atW = xOf(6);
    const short atO = xOf(7);
    e.OnClick(static_cast<short>(atW + 1), 30);
    EXPECT_EQ(Mark(e), "hello |world") << "just right of a boundary";
    e.OnClick(static_cast<short>(atO - 1), 30);
    EXPECT_EQ(Mark(e), "hello w|orld") << "just left of the next";
    e.OnClick(static_cast<short>(e.GetScreenX() + 1), 30);
    EXPECT_EQ(Mark(e), "|hello world") << "left of the text";
    e.OnClick(static_cast<short>(e.GetScreenX() + 199), 30);
    EXPECT_EQ(Mark(e), "hello world|") << "past the end";
    // OnClick has no parameter for modifiers, so Shift is set in SDL's global state and cleared
    // right after the click. The cursor stood at 11 and stays behind as the anchor while the click
    // moves it to 6.
    SDL_SetModState(KMOD_LSHIFT);
    e.OnClick(atW, 30);
    SDL_SetModState(KMOD_NONE);
    EXPECT_EQ(Mark(e), "hello |world^") << "shift+click selects";
    root->RemoveChild(&e);
}

// A masked field draws one star per character and keeps its cursor among the stars.
TEST_F(EditTest, AMaskedFieldPlacesItsCursorAmongTheStars)
{
    // The plain field with two real stars serves as a ruler: equal cursor positions show that the
    // masked one measures stars and not its hidden text.
    gui::Edit plain(root.get(), 0, 0, 150, 25);
    gui::Edit masked(root.get(), 0, 0, 150, 25);
    masked.SetPasswordChar('*');
    plain.SetEditText("**");
    masked.SetEditText("\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(masked.GetShownText(), "**");
    EXPECT_EQ(masked.GetCursorX(), plain.GetCursorX());
    masked.OnKeyDown(Key(SDLK_LEFT));
    plain.OnKeyDown(Key(SDLK_LEFT));
    // The cursor is still a byte offset into the real text: one star to its left, but the two
    // bytes of "é".
    EXPECT_EQ(masked.GetCursor(), 2u);
    EXPECT_EQ(masked.GetCursorX(), plain.GetCursorX());
}

} // namespace
