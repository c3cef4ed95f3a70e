// Clipboard under a video driver that is not X11 (the dummy one): no clipboard, and no error.
// The clipboard on an X display is tested by the client's tests under Xvfb, with xclip.
#include "client/platform/Clipboard.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace {

TEST(ClipboardTest, WithoutX11ThereIsNoClipboardAndNothingFails)
{
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_NE(SDL_SetVideoMode(64, 48, 32, 0), nullptr) << SDL_GetError();
    EXPECT_FALSE(Clipboard_Attach());
    EXPECT_FALSE(Clipboard_IsAttached());
    Clipboard_Write(ClipboardSelection::Clipboard, "offered");
    EXPECT_EQ(Clipboard_Read(ClipboardSelection::Clipboard), "");
    EXPECT_EQ(Clipboard_Read(ClipboardSelection::Primary), "");
    Clipboard_Detach();
    SDL_Quit();
}

} // namespace
