// The text layer: encoding choice, measuring, baseline placement, keyed-out background, alpha,
// bounded formatting and use from several threads.
#include "client/platform/SgeText.h"

#include "tests/client/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using guitest::InkBox;
using guitest::kFontFile;
using guitest::RawPixel;
using guitest::Whole;

namespace {

// Opens the font anew for each test and owns the images made through Image. They are freed in
// TearDown, which GoogleTest also runs after a failed ASSERT, so a test can stop early without
// leaking them.
class TextLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs before each test in the same process, so repeated initialisation must keep
        // returning 0.
        ASSERT_EQ(sge_TTF_Init(), 0);
        m_font = sge_TTF_OpenFont(kFontFile, 15);
        ASSERT_NE(m_font, nullptr) << SDL_GetError();
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp failed, and m_font may then be null; closing a null font
        // has to be harmless.
        sge_TTF_CloseFont(m_font);
        for (SDL_Surface* s : m_images) {
            SDL_FreeSurface(s);
        }
    }
    // A widget-format image filled with one colour.
    SDL_Surface* Image(int w, int h, Uint8 r, Uint8 g, Uint8 b)
    {
        // The masks put red in the lowest byte and alpha in the highest. SDL_MapRGB fills in full
        // alpha for such a format, so images start opaque.
        SDL_Surface* s = SDL_CreateRGBSurface(0, w, h, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
        SDL_FillRect(s, nullptr, SDL_MapRGB(s->format, r, g, b));
        m_images.push_back(s);
        return s;
    }
    int Width(const std::string& text) { return sge_TTF_TextSize(m_font, text.c_str()).w; }

    sge_TTFont* m_font = nullptr;
    std::vector<SDL_Surface*> m_images;
};

TEST(TextEncoding, ValidUtf8IsKeptAndAnythingElseIsLatin1)
{
    // One bad byte makes the whole text Latin-1, and each byte from 0x80 up then becomes two: 0xE9
    // turns into C3 A9, and 0xA0 into C2 A0. The refused sequences include C0 AF, an overlong
    // slash, ED A0 80, which would be U+D800, and F4 90 80 80, which would be U+110000. Valid
    // input comes back unchanged.
    struct Row {
        const char* name;
        std::string input;
        bool valid;
        std::string utf8;
    } rows[] = {
        {"ascii", "Hello", true, "Hello"},
        {"empty", "", true, ""},
        {"two-byte", "caf\xc3\xa9", true, "caf\xc3\xa9"},
        {"three-byte", "\xe2\x82\xac", true, "\xe2\x82\xac"},
        {"four-byte", "\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},
        {"latin-1 e-acute", "caf\xe9", false, "caf\xc3\xa9"},
        {"latin-1 high bytes", "\xff\xa0", false, "\xc3\xbf\xc2\xa0"},
        {"cut sequence", "a\xc3", false, "a\xc3\x83"},
        {"overlong slash", "\xc0\xaf", false, "\xc3\x80\xc2\xaf"},
        {"overlong three-byte", "\xe0\x80\xaf", false, "\xc3\xa0\xc2\x80\xc2\xaf"},
        {"surrogate", "\xed\xa0\x80", false, "\xc3\xad\xc2\xa0\xc2\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false, "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
        {"lone continuation", "\x80", false, "\xc2\x80"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(sge_IsValidUtf8(row.input.data(), row.input.size()), row.valid) << row.name;
        EXPECT_EQ(sge_TextToUtf8(row.input.data(), row.input.size()), row.utf8) << row.name;
    }
}

TEST_F(TextLayer, TextSizeGivesAdvanceWidthAndLineHeight)
{
    SDL_Rect hello = sge_TTF_TextSize(m_font, "Hello");
    SDL_Rect empty = sge_TTF_TextSize(m_font, "");
    EXPECT_EQ(hello.x, 0);
    EXPECT_EQ(hello.y, 0);
    EXPECT_GT(hello.w, 20);
    EXPECT_GE(hello.h, 15);
    EXPECT_EQ(empty.w, 0);
    // An empty text has no width but keeps the line height, whereas a missing font gives 0 for
    // both.
    EXPECT_EQ(empty.h, hello.h);
    EXPECT_GT(Width("Hello, world"), hello.w);
    SDL_Rect none = sge_TTF_TextSize(nullptr, "Hello");
    EXPECT_EQ(none.w, 0);
    EXPECT_EQ(none.h, 0);
    EXPECT_EQ(sge_TTF_TextSize(m_font, nullptr).w, 0);
}

TEST_F(TextLayer, LatinOneTextMeasuresLikeItsUtf8Form)
{
    EXPECT_EQ(Width("\xe9t\xe9"), Width("\xc3\xa9t\xc3\xa9"));
    // Guards against converting twice. Taking the valid C3 A9 for Latin-1 would yield C3 83 C2 A9,
    // and the text would measure as five characters instead of three.
    EXPECT_NE(Width("\xc3\xa9t\xc3\xa9"), Width("\xc3\x83\xc2\xa9t\xc3\x83\xc2\xa9"));
}

TEST_F(TextLayer, YIsTheBaseline)
{
    SDL_Surface* s = Image(200, 60, 255, 255, 255);
    // Read before anything is drawn: InkBox needs the background value to tell ink from untouched
    // pixels.
    Uint32 white = RawPixel(s, 0, 0);
    // After the position come the ink colour, the background colour and the alpha, then a
    // printf-style format with its arguments.
    sge_tt_textoutf(s, m_font, 10, 30, 0, 0, 0, 255, 255, 255, 255, "%s", "H");
    SDL_Rect ink = InkBox(s, white, Whole(s));
    ASSERT_GT(ink.w, 0);
    // With y = 30 the lowest inked row is 29. The height check below then requires ink from row 20
    // or higher, which makes at least 10 rows.
    EXPECT_EQ(ink.y + ink.h - 1, 29) << "the H stands on the baseline row above y";
    EXPECT_GE(ink.x, 10);
    EXPECT_LE(ink.y, 30 - 10) << "a capital of a 15-pixel font is at least 10 pixels high";

    SDL_Surface* p = Image(200, 60, 255, 255, 255);
    sge_tt_textoutf(p, m_font, 10, 30, 0, 0, 0, 255, 255, 255, 255, "%s", "p");
    SDL_Rect descender = InkBox(p, white, Whole(p));
    EXPECT_GT(descender.y + descender.h - 1, 30) << "the descender of p goes below the baseline";
}

TEST_F(TextLayer, BackgroundIsKeyedOut)
{
    // Red differs from both the black ink and the white background, so either of them would show
    // on the target.
    SDL_Surface* s = Image(200, 60, 255, 0, 0);
    Uint32 red = RawPixel(s, 0, 0);
    SDL_Rect area = sge_tt_textoutf(s, m_font, 10, 30, 0, 0, 0, 255, 255, 255, 255, "%s", "HI");
    ASSERT_GT(area.w, 0);
    // Inside the rendered box, every pixel is either untouched red or ink: the white background
    // never lands on the target.
    int inkPixels = 0;
    for (int y = area.y; y < area.y + area.h; ++y) {
        for (int x = area.x; x < area.x + area.w; ++x) {
            guitest::Rgb c = guitest::PixelRgb(s, x, y);
            EXPECT_FALSE(c.r == 255 && c.g == 255 && c.b == 255) << "white at " << x << "," << y;
            if (RawPixel(s, x, y) != red) {
                ++inkPixels;
            }
        }
    }
    EXPECT_GT(inkPixels, 20);
    // Drawing must leave the target's own alpha at full.
    EXPECT_EQ(guitest::PixelAlpha(s, area.x + 2, area.y + 2), 255);
}

TEST_F(TextLayer, AlphaBelowOpaqueBlends)
{
    SDL_Surface* opaque = Image(100, 40, 255, 255, 255);
    SDL_Surface* half = Image(100, 40, 255, 255, 255);
    sge_tt_textoutf(opaque, m_font, 5, 25, 0, 0, 0, 255, 255, 255, 255, "%s", "I");
    sge_tt_textoutf(half, m_font, 5, 25, 0, 0, 0, 255, 255, 255, 128, "%s", "I");
    // The darkest pixel stands for the core of the stroke, wherever the glyph lands and however
    // soft its edges are. Black at 128 of 255 over white leaves about 127, hence the limits of 100
    // and 160; opaque ink must come close to 0.
    int darkestOpaque = 255;
    int darkestHalf = 255;
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 100; ++x) {
            darkestOpaque = std::min<int>(darkestOpaque, guitest::PixelRgb(opaque, x, y).r);
            darkestHalf = std::min<int>(darkestHalf, guitest::PixelRgb(half, x, y).r);
        }
    }
    EXPECT_LT(darkestOpaque, 20);
    EXPECT_GT(darkestHalf, 100);
    EXPECT_LT(darkestHalf, 160);
}

TEST_F(TextLayer, PercentSignsArePrintedLiterallyThroughTheStringFormat)
{
    SDL_Surface* s = Image(300, 40, 255, 255, 255);
    // The specifiers sit in the argument and not in the format, so they must come out as plain
    // characters. The equal width shows that nothing was expanded; an interpreted %n would even
    // write to memory.
    SDL_Rect literal = sge_tt_textoutf(s, m_font, 0, 25, 0, 0, 0, 255, 255, 255, 255, "%s", "100%d %s %n");
    EXPECT_EQ(literal.w, Width("100%d %s %n"));
    SDL_Rect formatted = sge_tt_textoutf(s, m_font, 0, 25, 0, 0, 0, 255, 255, 255, 255, "%d", 42);
    EXPECT_EQ(formatted.w, Width("42"));
}

TEST_F(TextLayer, LongTextsAreCutAtTheBufferAtACharacterBoundary)
{
    SDL_Surface* s = Image(300, 40, 255, 255, 255);
    std::string huge(20000, 'W');
    SDL_Rect area = sge_tt_textoutf(s, m_font, 0, 25, 0, 0, 0, 255, 255, 255, 255, "%s", huge.c_str());
    // The returned width reveals how much was drawn: exactly kSgeMaxText letters of the 20000.
    EXPECT_EQ(area.w, Width(std::string(kSgeMaxText, 'W')));
    // 20000 letters exceed 60000 pixels at little more than 3 pixels each, so this can only pass
    // if the whole text is measured.
    EXPECT_GT(sge_TTF_TextSize(m_font, huge.c_str()).w, 60000) << "measuring is not cut";

    // A two-byte character that straddles the limit is dropped whole: the rest stays UTF-8.
    std::string straddle = std::string(kSgeMaxText - 1, 'a') + "\xc3\xa9" + "tail";
    area = sge_tt_textoutf(s, m_font, 0, 25, 0, 0, 0, 255, 255, 255, 255, "%s", straddle.c_str());
    // The limit falls between C3 and A9. Keeping the lone C3 would make the text invalid UTF-8,
    // turn it into Latin-1 and add a visible character, so the width must be that of the letters
    // before it.
    EXPECT_EQ(area.w, Width(std::string(kSgeMaxText - 1, 'a')));
}

TEST_F(TextLayer, NothingIsDrawnWithoutTargetFontFormatOrText)
{
    SDL_Surface* s = Image(50, 30, 255, 255, 255);
    Uint32 white = RawPixel(s, 0, 0);
    EXPECT_EQ(sge_tt_textoutf(nullptr, m_font, 0, 20, 0, 0, 0, 255, 255, 255, 255, "%s", "x").w, 0);
    EXPECT_EQ(sge_tt_textoutf(s, nullptr, 0, 20, 0, 0, 0, 255, 255, 255, 255, "%s", "x").w, 0);
    EXPECT_EQ(sge_tt_textoutf(s, m_font, 0, 20, 0, 0, 0, 255, 255, 255, 255, nullptr).w, 0);
    EXPECT_EQ(sge_tt_textoutf(s, m_font, 0, 20, 0, 0, 0, 255, 255, 255, 255, "%s", "").w, 0);
    EXPECT_EQ(InkBox(s, white, Whole(s)).w, 0);
    // Far outside the target: clipped by SDL, nothing written.
    sge_tt_textoutf(s, m_font, -30000, -30000, 0, 0, 0, 255, 255, 255, 255, "%s", "x");
    // 30000 still fits the signed 16-bit coordinates of an SDL 1.2 rectangle, so the clipping sees
    // the real position and not one wrapped back into the image.
    sge_tt_textoutf(s, m_font, 30000, 30000, 0, 0, 0, 255, 255, 255, 255, "%s", "x");
    EXPECT_EQ(InkBox(s, white, Whole(s)).w, 0);
}

TEST_F(TextLayer, OpenRefusesMissingFilesAndBadSizes)
{
    EXPECT_EQ(sge_TTF_OpenFont("/nonexistent/font.ttf", 15), nullptr);
    // Checked right after the failed open, before the next calls can change SDL's error text.
    EXPECT_NE(std::string(SDL_GetError()), "");
    EXPECT_EQ(sge_TTF_OpenFont(kFontFile, 0), nullptr);
    EXPECT_EQ(sge_TTF_OpenFont(nullptr, 15), nullptr);
    sge_TTF_CloseFont(nullptr);
}

// Measuring and drawing from several threads at once gives the same results as on one thread
// (and is clean under the thread sanitizer).
TEST_F(TextLayer, ThreadsMayMeasureAndDrawAtTheSameTime)
{
    const int expected = Width("The quick brown fox");
    // One slot per thread, allocated before the threads start and never resized, so no two threads
    // write to the same element and no lock is needed.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop goes on changing it. The vector is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([this, t, expected, &mismatches] {
            // Each thread draws on a surface of its own, so the font is what they share. Image
            // would not do here, as it appends to m_images without a lock.
            SDL_Surface* s = SDL_CreateRGBSurface(0, 200, 30, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
            for (int i = 0; i < 200; ++i) {
                if (sge_TTF_TextSize(m_font, "The quick brown fox").w != expected) {
                    ++mismatches[t];
                }
                SDL_Rect area = sge_tt_textoutf(s, m_font, 0, 20, 0, 0, 0, 255, 255, 255, 255, "%s",
                                                "The quick brown fox");
                if (area.w != expected) {
                    ++mismatches[t];
                }
            }
            SDL_FreeSurface(s);
        });
    }
    for (std::thread& th : threads) {
        // Joining comes before the counters are read and before TearDown closes the font the
        // threads use. Destroying a thread that is still joinable would end the program.
        th.join();
    }
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
}

} // namespace
