// ChatLine: Up and Down walk the entered lines and bring the draft back; the history keeps the
// newest kHistoryLines lines.
#include "client/shell/ChatLine.h"

#include "tests/client/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Drives a ChatLine through synthetic key events and checks the shown text, the cursor and the
// stored history. The fixture builds a root surface and the line under it for each test; Type
// feeds characters one key at a time, and Enter stores and clears the field, so each test reads as
// a user's session.
SDL_keysym Key(int sym, int unicode = 0)
{
    SDL_keysym k;
    k.scancode = 0;
    k.sym = static_cast<SDLKey>(sym);
    k.mod = KMOD_NONE;
    k.unicode = static_cast<Uint16>(unicode);
    return k;
}

class ChatLineTest : public guitest::ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        root = std::make_unique<gui::Surface>(m_control.get(), 0, 0, 640, 480);
        line = std::make_unique<ChatLine>(root.get(), 0, 455, 640, 25);
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the line was built on root, and root on the control, so each
        // goes before what it points to.
        line.reset();
        root.reset();
        ScreenTest::TearDown();
    }
    void Type(const std::string& text)
    {
        for (char c : text) {
            // The character serves as both key symbol and unicode value, which agree for the
            // lower-case letters, digits and spaces typed here.
            line->OnKeyDown(Key(c, c));
        }
    }
    // What Return does in the main window: the line is remembered and the field cleared.
    void Enter()
    {
        // Remember must come first, as clearing the field loses the text.
        line->Remember(line->GetEditText());
        line->SetEditText("");
    }

    std::unique_ptr<gui::Surface> root;
    std::unique_ptr<ChatLine> line;
};

TEST_F(ChatLineTest, UpAndDownWalkTheEnteredLinesAndKeepTheDraft)
{
    for (const char* text : {"first", "second", "third"}) {
        Type(text);
        Enter();
    }
    Type("draft");
    // The fourth Up stays on "first" and the second Down past "third" stays on "draft"; the last
    // Up shows that the walk can restart from the draft.
    struct Step {
        int sym;
        const char* shown;
    } steps[] = {
        {SDLK_UP, "third"},   {SDLK_UP, "second"},   {SDLK_UP, "first"},
        {SDLK_UP, "first"},   {SDLK_DOWN, "second"}, {SDLK_DOWN, "third"},
        {SDLK_DOWN, "draft"}, {SDLK_DOWN, "draft"},  {SDLK_UP, "third"},
    };
    for (const Step& step : steps) {
        line->OnKeyDown(Key(step.sym));
        EXPECT_STREQ(line->GetEditText(), step.shown) << (step.sym == SDLK_UP ? "up" : "down");
        EXPECT_EQ(line->GetCursor(), std::string(step.shown).size()) << "the cursor at the end";
    }
}

TEST_F(ChatLineTest, ARecalledLineIsEditedAndEnteredAsANewOne)
{
    Type("hello");
    Enter();
    line->OnKeyDown(Key(SDLK_UP));
    Type(" again");
    Enter();
    EXPECT_EQ(line->GetHistory(), (std::deque<std::string>{"hello", "hello again"}));
    line->OnKeyDown(Key(SDLK_UP));
    EXPECT_STREQ(line->GetEditText(), "hello again") << "the walk starts again from the newest";
}

TEST_F(ChatLineTest, EmptyAndRepeatedLinesAreKeptOnceAndTheOldestGo)
{
    line->OnKeyDown(Key(SDLK_UP));
    EXPECT_STREQ(line->GetEditText(), "") << "nothing to recall";
    // Entering an empty field must add nothing, or the size below would be 2.
    Enter();
    Type("same");
    Enter();
    Type("same");
    Enter();
    EXPECT_EQ(line->GetHistory().size(), 1u);
    for (std::size_t i = 0; i < ChatLine::kHistoryLines + 5; ++i) {
        Type("line " + std::to_string(i));
        Enter();
    }
    ASSERT_EQ(line->GetHistory().size(), ChatLine::kHistoryLines);
    EXPECT_EQ(line->GetHistory().front(), "line 5");
    EXPECT_EQ(line->GetHistory().back(), "line 104");
    // Three more presses than there are lines, to push against the oldest end.
    for (std::size_t i = 0; i < ChatLine::kHistoryLines + 3; ++i) {
        line->OnKeyDown(Key(SDLK_UP));
    }
    EXPECT_STREQ(line->GetEditText(), "line 5") << "the oldest kept line is as far back as it goes";
}

} // namespace
