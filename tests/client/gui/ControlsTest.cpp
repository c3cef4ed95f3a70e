// gui::Button, gui::Edit and gui::Static: defaults, painting and text placement, the button's two
// looks, the edit's mask, cursor, keys and hide request, labels, and fonts that failed.
#include "client/gui/Button.h"
#include "client/gui/Dialog.h"
#include "client/gui/Edit.h"
#include "client/gui/Font.h"
#include "client/gui/Static.h"
#include "client/platform/SgeText.h"

#include "tests/client/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using gui::Surface;
using guitest::DrainEvents;
using guitest::InkBox;
using guitest::PixelRgb;
using guitest::RawPixel;
using guitest::Rgb;
using guitest::UserEvents;

namespace {

// Stands in for the top-level parent. It stores a copy of each notification, so a test can check
// type and sender after the call that sent it has returned.
class Recorder : public Surface {
public:
    Recorder(gui::SDLControl* control) : Surface(control, 0, 0, 640, 480) {}
    void Notify(Notification* n) override { notes.push_back(*n); }
    std::vector<Notification> notes;
};

// Each test gets a fresh root surface carrying the 15-point font. Controls built under it that set
// no font of their own are drawn with that one, while tests that need exact caption widths set
// font12 themselves.
class Controls : public guitest::ScreenTest {
protected:
    void SetUp() override
    {
        // Must come first: root is built on the m_control that the base fixture holds.
        ScreenTest::SetUp();
        font12 = std::make_unique<Font>(guitest::kFontFile, 12);
        font15 = std::make_unique<Font>(guitest::kFontFile, 15);
        root = std::make_unique<Recorder>(m_control.get());
        root->SetFont(font15.get());
    }
    void TearDown() override
    {
        // Reverse of SetUp. root was given a raw pointer to font15, so it goes before the fonts,
        // and all of them go before the base fixture is torn down.
        root.reset();
        font12.reset();
        font15.reset();
        ScreenTest::TearDown();
    }
    // True when both images hold the same pixels.
    static bool SameImage(SDL_Surface* a, SDL_Surface* b)
    {
        // The size check also keeps the loops inside b, since they run over a's width and height.
        if (a->w != b->w || a->h != b->h) {
            return false;
        }
        for (int y = 0; y < a->h; ++y) {
            for (int x = 0; x < a->w; ++x) {
                // Compares raw pixel values, not colours, so two surfaces only count as equal if
                // they also share a pixel format.
                if (RawPixel(a, x, y) != RawPixel(b, x, y)) {
                    return false;
                }
            }
        }
        return true;
    }
    std::unique_ptr<Font> font12;
    std::unique_ptr<Font> font15;
    std::unique_ptr<Recorder> root;
};

const Rgb kDark{64, 64, 64};
const Rgb kLight{224, 224, 224};
const Rgb kBlack{0, 0, 0};
const Rgb kWhite{255, 255, 255};

TEST_F(Controls, ButtonCaptionIsCentredOnTheFullWidthWithItsBaselineAt16)
{
    gui::Button b(root.get(), 0, 0, 100, 20);
    b.SetFont(font12.get());
    b.SetText("Connect");
    testing::internal::CaptureStdout();
    b.Redraw();
    std::string out = testing::internal::GetCapturedStdout();
    // Searches for the line instead of comparing the whole output, so other diagnostics printed
    // during the redraw do not matter.
    EXPECT_NE(out.find(" ******** Button redraw\n"), std::string::npos) << out;

    SDL_Surface* img = b.GetSDLSurface();
    EXPECT_EQ(PixelRgb(img, 0, 0), kBlack) << "1-pixel black border";
    EXPECT_EQ(PixelRgb(img, 1, 1), kDark);
    // Pixel (1, 1) serves as the background colour, and the region leaves out the one-pixel border
    // (100 x 20 becomes 98 x 18), which would otherwise count as ink.
    SDL_Rect ink = InkBox(img, RawPixel(img, 1, 1), guitest::R(1, 1, 98, 18));
    ASSERT_GT(ink.w, 20);
    // The baseline is row 16 and "Connect" has no letter reaching below it, so the last inked row
    // is 15. A caption with a "g" or "p" would break this check.
    EXPECT_EQ(ink.y + ink.h - 1, 15) << "no descenders: the ink ends on the row above the baseline";
    SDL_Rect size;
    font12->TextSize("Connect", &size);
    // Integer halves, as in the button: a caption 47 pixels wide would start at 50 - 23 = 27. The
    // checks below leave two pixels on the left and three on the right, because glyphs need not
    // fill their measured width.
    int x = 100 / 2 - size.w / 2;
    EXPECT_GE(ink.x, x);
    EXPECT_LE(ink.x, x + 2);
    EXPECT_LE(ink.x + ink.w, x + size.w);
    EXPECT_GE(ink.x + ink.w, x + size.w - 3);
}

TEST_F(Controls, ButtonPaintsBothLooksAndShowsThePressedOneWhileInverted)
{
    gui::Button b(root.get(), 0, 0, 80, 20);
    b.SetText("OK");
    b.Redraw();
    // Taken before the button is inverted, because GetSDLSurface returns whichever look is
    // current. The last check uses it to show that the same image comes back.
    SDL_Surface* released = b.GetSDLSurface();
    ASSERT_NE(b.GetPressedImage(), nullptr);
    EXPECT_NE(released, b.GetPressedImage());
    EXPECT_EQ(PixelRgb(released, 2, 2), kDark);
    EXPECT_EQ(PixelRgb(b.GetPressedImage(), 2, 2), kLight);
    EXPECT_EQ(PixelRgb(b.GetPressedImage(), 0, 0), kBlack);
    // The pressed caption is dark on light: the darkest pixel of its ink is near the dark grey.
    SDL_Rect ink = InkBox(b.GetPressedImage(), RawPixel(b.GetPressedImage(), 2, 2), guitest::R(1, 1, 78, 18));
    // Shows that the pressed image has its own caption and not just a light background.
    ASSERT_GT(ink.w, 5);
    b.SetInverted(true);
    EXPECT_EQ(b.GetSDLSurface(), b.GetPressedImage());
    b.SetInverted(false);
    EXPECT_EQ(b.GetSDLSurface(), released);
}

TEST_F(Controls, CaptionsWithPercentSignsAreDrawnLiterally)
{
    gui::Button b(root.get(), 0, 0, 100, 20);
    b.SetFont(font12.get());
    b.SetText("%d%s%n");
    b.Redraw();
    // The same picture made by hand with the literal text.
    SDL_Surface* expected = SDL_CreateRGBSurface(0, 100, 20, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
    // The steps follow the button's own painting: background, caption, then border. The surface's
    // channel masks matter too, as SameImage compares raw values.
    SDL_FillRect(expected, nullptr, Surface::WidgetRGB(64, 64, 64));
    SDL_Rect size = sge_TTF_TextSize(font12->GetTTF(), "%d%s%n");
    // The caption is passed as an argument to "%s", so its percent signs are not read as
    // conversions. It is centred on x = 50 with its baseline at 16, light on dark like a released
    // button.
    sge_tt_textoutf(expected, font12->GetTTF(), 50 - size.w / 2, 16, 224, 224, 224, 64, 64, 64, 255, "%s",
                    "%d%s%n");
    b.DrawBorder(expected, 1, Surface::WidgetRGB(0, 0, 0));
    EXPECT_TRUE(SameImage(b.GetSDLSurface(), expected));
    SDL_FreeSurface(expected);
}

TEST_F(Controls, AMissingFontDrawsEverythingButText)
{
    testing::internal::CaptureStderr();
    // Declared before the dialog and the controls, so it is destroyed after them; the dialog is
    // given only its address.
    Font missing("no-such-font.ttf", 15);
    std::string err = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so this means "begins
    // with".
    EXPECT_EQ(err.rfind("TT error: ", 0), 0u) << err;

    gui::Dialog d(root.get(), 0, 0, 300, 100);
    d.SetFont(&missing);
    gui::Button b(&d, 10, 10, 100, 20);
    gui::Edit e(&d, 10, 40, 100, 20);
    gui::Static s(&d, 10, 70, 100, 20);
    d.AddChild(&b);
    d.AddChild(&e);
    d.AddChild(&s);
    b.SetText("Connect");
    e.SetEditText("abc");
    // Calls the focus handler directly, without an event loop, so that the edit draws its cursor.
    e.OnFocusIn();
    s.SetText("Label");
    d.Redraw();
    EXPECT_EQ(PixelRgb(b.GetSDLSurface(), 0, 0), kBlack);
    // An ink box of width 0 means that no pixel in the region differs from the background.
    EXPECT_EQ(InkBox(b.GetSDLSurface(), RawPixel(b.GetSDLSurface(), 1, 1), guitest::R(1, 1, 98, 18)).w, 0);
    EXPECT_EQ(PixelRgb(e.GetSDLSurface(), 0, 0), kBlack);
    // Only the cursor, a line one pixel wide where the text would start.
    SDL_Rect cursor = InkBox(e.GetSDLSurface(), RawPixel(e.GetSDLSurface(), 1, 1), guitest::R(1, 1, 98, 18));
    EXPECT_EQ(cursor.w, 1);
    EXPECT_EQ(cursor.x, gui::Edit::kTextX);
    EXPECT_EQ(
        InkBox(s.GetSDLSurface(), RawPixel(s.GetSDLSurface(), 0, 0), guitest::Whole(s.GetSDLSurface())).w, 0);
    EXPECT_EQ(PixelRgb(s.GetSDLSurface(), 0, 0), kWhite);
}

TEST_F(Controls, EditShowsItsMaskAndTheCursorWhileFocused)
{
    gui::Edit masked(root.get(), 0, 0, 120, 20);
    masked.SetPasswordChar('*');
    masked.SetEditText("abc");
    EXPECT_EQ(masked.GetShownText(), "***");
    masked.OnFocusIn();
    EXPECT_EQ(masked.GetShownText(), "***");
    EXPECT_STREQ(masked.GetEditText(), "abc");
    masked.Redraw();

    // Holds real stars where the other edit masks "abc". With the same size, font and focus, the
    // two images must match pixel for pixel, cursor included.
    gui::Edit plain(root.get(), 0, 0, 120, 20);
    plain.SetEditText("***");
    plain.OnFocusIn();
    plain.Redraw();
    EXPECT_TRUE(SameImage(masked.GetSDLSurface(), plain.GetSDLSurface())) << "drawn as the shown text";

    SDL_Rect ink =
        InkBox(plain.GetSDLSurface(), RawPixel(plain.GetSDLSurface(), 1, 1), guitest::R(1, 1, 118, 18));
    EXPECT_GE(ink.x, 10) << "text starts at x = 10";
    // The cursor stands right of the last star, the full height of the text.
    SDL_Rect stars = InkBox(plain.GetSDLSurface(), RawPixel(plain.GetSDLSurface(), 1, 1),
                            guitest::R(1, 1, plain.GetCursorX() - 1, 18));
    // The star box above covers columns 1 to GetCursorX() - 1, so it leaves the cursor out, while
    // the ink box includes it. With the cursor at 40, the stars are searched for in columns 1 to
    // 39 and the whole ink must end at 40.
    EXPECT_EQ(ink.x + ink.w - 1, plain.GetCursorX());
    EXPECT_LT(stars.x + stars.w - 1, plain.GetCursorX());
    EXPECT_GT(ink.h, stars.h) << "taller than a star";
    masked.OnFocusOut();
    masked.Redraw();
    SDL_Rect unfocused =
        InkBox(masked.GetSDLSurface(), RawPixel(masked.GetSDLSurface(), 1, 1), guitest::R(1, 1, 118, 18));
    // Both edits show the same three stars, so the focused one tells where the cursor would have
    // been.
    EXPECT_LT(unfocused.x + unfocused.w - 1, plain.GetCursorX()) << "no cursor without the focus";
    EXPECT_EQ(masked.GetShownText(), "***");
    // 0 switches the mask off. The stored text was never replaced by stars, so it shows again.
    masked.SetPasswordChar(0);
    EXPECT_EQ(masked.GetShownText(), "abc");
}

TEST_F(Controls, EditDefaultsAreBlackOnWhiteWithABlackBorder)
{
    gui::Edit e(root.get(), 0, 0, 50, 20);
    e.Redraw();
    EXPECT_EQ(PixelRgb(e.GetSDLSurface(), 0, 0), kBlack);
    EXPECT_EQ(PixelRgb(e.GetSDLSurface(), 1, 1), kWhite);
    EXPECT_EQ(e.GetFgColor(), Surface::WidgetRGB(0, 0, 0));
    EXPECT_EQ(e.GetBorder(), 1);
}

// Builds the key event by hand. The translated character is cut to 16 bits, so one beyond U+FFFF
// cannot be typed this way; the four-byte backspace row therefore puts it in the starting text.
SDL_keysym Key(int sym, int mod = KMOD_NONE, int unicode = 0)
{
    SDL_keysym k;
    k.scancode = 0;
    k.sym = static_cast<SDLKey>(sym);
    k.mod = static_cast<SDLMod>(mod);
    k.unicode = static_cast<Uint16>(unicode);
    return k;
}

// The character is the key's Unicode translation (as SDL gives it with Shift and the layout
// applied), stored as UTF-8; keys that translate to nothing or to a control character type nothing.
TEST_F(Controls, EditKeysAppendRemoveAndNotify)
{
    // One key press on an edit holding before. posts expects one user event with code 1001, which
    // the table sets exactly where the text changes; notifies expects one NotifyEnter at the
    // parent, which only Return causes. As an example of the encoding, 0xE9 is stored as the two
    // bytes C3 A9 and 0x20AC as the three bytes E2 82 AC.
    struct Row {
        const char* name;
        const char* before;
        int sym;
        int mod;
        int unicode;
        const char* after;
        bool posts;
        bool notifies;
    } rows[] = {
        {"shift+a is upper case", "", SDLK_a, KMOD_LSHIFT, 'A', "A", true, false},
        {"caps lock a", "", SDLK_a, KMOD_CAPS, 'A', "A", true, false},
        {"plain a", "", SDLK_a, KMOD_NONE, 'a', "a", true, false},
        {"shift+2 on a US layout", "P", SDLK_2, KMOD_LSHIFT, '@', "P@", true, false},
        {"shift+1", "Hi", SDLK_1, KMOD_LSHIFT, '!', "Hi!", true, false},
        {"shift+slash", "t", SDLK_SLASH, KMOD_LSHIFT, '?', "t?", true, false},
        {"digit", "x", SDLK_1, KMOD_NONE, '1', "x1", true, false},
        {"space", "x", SDLK_SPACE, KMOD_NONE, ' ', "x ", true, false},
        {"two-byte character", "x", SDLK_WORLD_73, KMOD_NONE, 0xE9, "x\xC3\xA9", true, false},
        {"three-byte character (AltGr+e)", "", SDLK_e, KMOD_MODE, 0x20AC, "\xE2\x82\xAC", true, false},
        {"keypad 5 with num lock", "", SDLK_KP5, KMOD_NUM, '5', "5", true, false},
        {"ctrl+b translates to a control character", "x", SDLK_b, KMOD_LCTRL, 2, "x", false, false},
        {"a key that translates to nothing", "x", SDLK_a, KMOD_NONE, 0, "x", false, false},
        {"C1 control", "x", SDLK_a, KMOD_NONE, 0x85, "x", false, false},
        {"surrogate half", "x", SDLK_a, KMOD_NONE, 0xD800, "x", false, false},
        {"up arrow", "x", SDLK_UP, KMOD_NONE, 0, "x", false, false},
        {"left shift itself", "x", SDLK_LSHIFT, KMOD_LSHIFT, 0, "x", false, false},
        {"F8", "x", SDLK_F8, KMOD_NONE, 0, "x", false, false},
        {"escape", "x", SDLK_ESCAPE, KMOD_NONE, 27, "x", false, false},
        {"backspace", "ab", SDLK_BACKSPACE, KMOD_NONE, 8, "a", true, false},
        {"backspace removes a whole two-byte character", "a\xC3\xA9", SDLK_BACKSPACE, KMOD_NONE, 8, "a", true,
         false},
        {"backspace removes a whole four-byte character", "a\xF0\x9F\x98\x80", SDLK_BACKSPACE, KMOD_NONE, 8,
         "a", true, false},
        {"backspace after a stray continuation byte takes only it", "a\x80\x80", SDLK_BACKSPACE, KMOD_NONE, 8,
         "a\x80", true, false},
        {"delete at the end", "ab", SDLK_DELETE, KMOD_NONE, 127, "ab", false, false},
        {"backspace on empty", "", SDLK_BACKSPACE, KMOD_NONE, 8, "", false, false},
        {"delete on empty", "", SDLK_DELETE, KMOD_NONE, 127, "", false, false},
        {"return", "abc", SDLK_RETURN, KMOD_NONE, 13, "abc", false, true},
        {"tab", "a", SDLK_TAB, KMOD_NONE, 9, "a", false, false},
        {"shift+tab", "a", SDLK_TAB, KMOD_LSHIFT, 9, "a", false, false},
    };
    for (const Row& row : rows) {
        gui::Edit e(root.get(), 0, 0, 100, 20);
        root->AddChild(&e);
        e.SetEditText(row.before);
        e.Redraw();
        // Setting up the edit may itself queue events. They are dropped here so that the count
        // below belongs to the key alone.
        DrainEvents();
        root->notes.clear();
        e.OnKeyDown(Key(row.sym, row.mod, row.unicode));
        EXPECT_EQ(std::string(e.GetEditText()), std::string(row.after)) << row.name;
        EXPECT_EQ(UserEvents(DrainEvents(), 1001).size(), row.posts ? 1u : 0u) << row.name;
        // Stops the test on a wrong count, because the checks below read notes[0].
        ASSERT_EQ(root->notes.size(), row.notifies ? 1u : 0u) << row.name;
        if (row.notifies) {
            EXPECT_EQ(root->notes[0].type, NotifyEnter) << row.name;
            EXPECT_EQ(root->notes[0].sender, &e) << row.name;
        }
        // The edit dies at the end of this pass while root lives on, so root must not keep its
        // pointer.
        root->RemoveChild(&e);
    }
}

// The limit counts bytes, and a character that does not fit whole is refused whole.
TEST_F(Controls, EditRefusesACharacterThatWouldPassItsByteLimit)
{
    gui::Edit e(root.get(), 0, 0, 100, 20);
    EXPECT_EQ(e.GetMaxBytes(), 32767u) << "one string of a message";
    e.SetMaxBytes(4);
    e.SetEditText("ab");
    // The text holds 2 of 4 bytes. This character needs 3 and is refused, while the next needs 2
    // and fills the limit exactly.
    e.OnKeyDown(Key(SDLK_e, KMOD_MODE, 0x20AC));
    EXPECT_EQ(std::string(e.GetEditText()), "ab") << "three more bytes would be five";
    e.OnKeyDown(Key(SDLK_WORLD_73, KMOD_NONE, 0xE9));
    EXPECT_EQ(std::string(e.GetEditText()), "ab\xC3\xA9");
    e.OnKeyDown(Key(SDLK_a, KMOD_NONE, 'a'));
    EXPECT_EQ(std::string(e.GetEditText()), "ab\xC3\xA9") << "full";
    e.OnKeyDown(Key(SDLK_BACKSPACE, KMOD_NONE, 8));
    // The backspace removed both bytes of the last character, leaving 2 of 4, so the letter
    // refused a moment ago now fits.
    e.OnKeyDown(Key(SDLK_a, KMOD_NONE, 'a'));
    EXPECT_EQ(std::string(e.GetEditText()), "aba");
}

// The mask stands for characters, not bytes.
TEST_F(Controls, EditMasksEachCharacterOnce)
{
    gui::Edit e(root.get(), 0, 0, 100, 20);
    e.SetPasswordChar('*');
    // Seven bytes but four characters, of 1, 2, 3 and 1 bytes.
    e.SetEditText("P\xC3\xA9\xE2\x82\xAC!");
    EXPECT_EQ(e.GetShownText(), "****");
}

TEST_F(Controls, HidingTheDialogOfAFocusedEditPostsOneFocusRequest)
{
    gui::Dialog d(root.get(), 0, 0, 200, 100);
    gui::Edit e(&d, 10, 10, 100, 20);
    d.AddChild(&e);
    d.SetVisible(false);
    EXPECT_TRUE(UserEvents(DrainEvents(), 1003).empty()) << "not focused";
    // Shown again so that the second hide is a real change of state, this time with the edit
    // focused.
    d.SetVisible(true);
    e.OnFocusIn();
    EXPECT_TRUE(e.HasFocus());
    // Drops whatever showing and focusing queued, so that only the hide is counted.
    DrainEvents();
    d.SetVisible(false);
    auto requests = UserEvents(DrainEvents(), 1003);
    ASSERT_EQ(requests.size(), 1u);
    // The request names the edit twice: its pointer in data1 and its id in data2.
    EXPECT_EQ(requests[0].user.data1, &e);
    EXPECT_EQ(guitest::Word(requests[0].user.data2), e.GetId());
    EXPECT_TRUE(e.HasFocus()) << "the event loop takes the focus, not the edit";
}

TEST_F(Controls, LabelOnAWhiteDialogIsBlackOnWhiteWithoutBorderAndBaseline17)
{
    gui::Dialog d(root.get(), 0, 0, 200, 100);
    gui::Static label(&d, 10, 10, 150, 20);
    d.AddChild(&label);
    label.SetText("HEH");
    d.Redraw();
    SDL_Surface* img = label.GetSDLSurface();
    EXPECT_EQ(label.GetBorder(), 0);
    EXPECT_EQ(PixelRgb(img, 0, 0), kWhite) << "no border";
    EXPECT_EQ(PixelRgb(img, 149, 19), kWhite);
    // The whole image can be searched, as there is no border to leave out.
    SDL_Rect ink = InkBox(img, RawPixel(img, 0, 0), guitest::Whole(img));
    ASSERT_GT(ink.w, 10);
    // Both halves are integer divisions: 10 + 7 = 17. The 15 is the size of root's font, since
    // neither the dialog nor the label sets one. "HEH" has no descenders, so its ink ends one row
    // higher, at 16.
    EXPECT_EQ(ink.y + ink.h - 1, 16) << "baseline at 20 / 2 + 15 / 2 = 17";
    EXPECT_GE(ink.x, 10);
    EXPECT_LE(ink.x, 12);
    int darkest = 255;
    for (int x = ink.x; x < ink.x + ink.w; ++x) {
        // Row 12 crosses the upright strokes of the letters. Smoothed edges are lighter than the
        // text colour, so the darkest pixel is what shows it; the red channel is enough to tell
        // black from white.
        darkest = std::min<int>(darkest, PixelRgb(img, x, 12).r);
    }
    EXPECT_LT(darkest, 30) << "black text";
}

TEST_F(Controls, VeryLongTextsAreCutAtTheImageEdge)
{
    // Far wider than the 150-pixel controls, so drawing has to stop at the image edge.
    std::string longText(5000, 'W');
    gui::Dialog d(root.get(), 0, 0, 300, 100);
    gui::Static label(&d, 10, 10, 150, 20);
    gui::Edit edit(&d, 10, 40, 150, 20);
    gui::Button button(&d, 10, 70, 150, 20);
    d.AddChild(&label);
    d.AddChild(&edit);
    d.AddChild(&button);
    // The added conversions also check that a label's text is not used as a format string.
    label.SetText(longText + "%s%n");
    edit.SetEditText(longText);
    button.SetText(longText);
    d.Redraw();
    SDL_Surface* img = label.GetSDLSurface();
    // Looks only at the last ten columns, 140 to 149, to show that the text is cut at the edge and
    // not left out or stopped early.
    EXPECT_GT(InkBox(img, RawPixel(img, 0, 0), guitest::R(140, 0, 10, 20)).w, 0) << "ink up to the edge";
    EXPECT_EQ(PixelRgb(edit.GetSDLSurface(), 0, 0), kBlack) << "the border is drawn after the text";
}

} // namespace
