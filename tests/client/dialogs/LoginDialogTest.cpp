// LoginDialog: its controls, the masked password, what the form holds after OK, Cancel and a
// right click (as reply frames), Return in a field, reuse for a second form, forms of the wrong
// kind, and the password kept out of every output.
#include "client/dialogs/LoginDialog.h"

#include "client/game/ConnectThread.h"
#include "client/game/FormLogin.h"
#include "client/game/FormPlayerSelect.h"

#include "tests/client/support/DialogTestSupport.h"
#include "tests/client/support/OutputCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dialogtest::DialogTest;
using dialogtest::OneDialogTest;
using guitest::PixelRgb;
using guitest::Rgb;

namespace {

// The reply frame of a login form: 0x02, id 30002, length, OK, LOGIN, PASSWORD.
std::string LoginReply(bool ok, const std::string& login, const std::string& password)
{
    // The frame is built through a real form, so the expected bytes follow the form's own
    // encoding. A form that is never accepted keeps its OK byte at zero, which is why the Cancel
    // case needs no call here. The encoding itself is pinned by the two rows below that spell
    // their bytes out.
    Form::Login form;
    form.SetLogin(login);
    form.SetPassword(password);
    if (ok) {
        form.Accept();
    }
    return dialogtest::ReplyHex(&form);
}

// One dialog under a test root that records what reaches it: close requests in closes, right
// clicks in rightClicks, other traffic in notes. Tests clear the record they are about to check
// just before they act, so that opening and typing do not count.
class LoginDialogTest : public OneDialogTest<LoginDialog> {
protected:
    // What the main window does for each login form.
    void Open(Form::Login* form)
    {
        // The form is handed over before the transfer, and together these steps must leave both
        // fields empty whatever the form carries. The dialog still holds the form's address after
        // it has closed, so a test keeps its form alive for as long as it works with the dialog.
        m_dialog->SetForm(form);
        m_dialog->TransferData(false);
        m_dialog->SetVisible(true);
        m_dialog->Raise();
        m_dialog->InvalidateEv();
        m_root->UpdatePositions();
        m_root->Redraw();
        guitest::DrainEvents();
    }
    // The click comes first because typed keys go to the field that has the focus. Calling this
    // for the other field therefore also takes the focus away from the first one.
    void TypeInto(gui::Edit* edit, const std::string& text)
    {
        Click(edit);
        Type(text);
    }
};

// Pins the layout as a table in child order, since the labels have no getter and can only be found
// by their index. Inserting or reordering a control in the dialog means changing the table too.
TEST_F(LoginDialogTest, ControlsSitWhereTheyBelongWithTheirTexts)
{
    LoginDialog& d = *m_dialog;
    EXPECT_EQ(d.GetX(), 220);
    EXPECT_EQ(d.GetY(), 140);
    EXPECT_EQ(d.GetWidth(), 200);
    EXPECT_EQ(d.GetHeight(), 200);
    EXPECT_STREQ(d.GetName(), "LoginDialog");
    EXPECT_FALSE(d.IsTranslucent()) << "opaque: readable over any background";
    EXPECT_TRUE(d.IsDraggable());
    EXPECT_FALSE(d.IsTransparent());
    EXPECT_EQ(d.GetBgColor(), gui::Surface::WidgetRGB(255, 255, 255)) << "the gui::Dialog look";
    EXPECT_EQ(d.GetBorder(), 2);
    EXPECT_EQ(d.GetBorderColor(), gui::Surface::WidgetRGB(0, 0, 0));
    EXPECT_EQ(d.GetForm(), nullptr);

    struct Row {
        const char* name;
        gui::Surface* control;
        bool isEdit;
        short x, y, w, h;
        const char* text;
    };
    // Positions are relative to the inside of the border. Cancel at 105, 125 therefore lies at 220
    // + 2 + 105 = 327 across and 140 + 2 + 125 = 267 down on the screen.
    const std::vector<Row> rows = {
        {"login label", nullptr, false, 5, 5, 150, 25, "Login"},
        {"login field", d.GetLoginEdit(), true, 5, 35, 150, 25, ""},
        {"password label", nullptr, false, 5, 65, 150, 25, "Password"},
        {"password field", d.GetPasswordEdit(), true, 5, 95, 150, 25, ""},
        {"OK", d.GetOkButton(), false, 5, 125, 90, 25, "OK"},
        {"Cancel", d.GetCancelButton(), false, 105, 125, 90, 25, "Cancel"},
    };
    const std::vector<gui::Surface*>& children = d.GetChildren();
    // This has to be fatal, because the loop below indexes the children by row number.
    ASSERT_EQ(children.size(), rows.size() + 1) << "six controls and the grip";
    EXPECT_EQ(children.back(), d.GetGrip()) << "the grip stays on top";
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        gui::Surface* c = children[i];
        if (row.control != nullptr) {
            EXPECT_EQ(c, row.control) << row.name;
        }
        EXPECT_EQ(c->GetParent(), &d) << row.name << ": a direct child";
        EXPECT_EQ(c->GetX(), row.x) << row.name;
        EXPECT_EQ(c->GetY(), row.y) << row.name;
        EXPECT_EQ(c->GetWidth(), row.w) << row.name;
        EXPECT_EQ(c->GetHeight(), row.h) << row.name;
        EXPECT_EQ(c->GetScreenX(), 220 + 2 + row.x) << row.name << ": inside the border";
        EXPECT_EQ(c->GetScreenY(), 140 + 2 + row.y) << row.name;
        if (row.isEdit) {
            EXPECT_STREQ(static_cast<gui::Edit*>(c)->GetEditText(), row.text) << row.name;
        } else {
            EXPECT_STREQ(c->GetText(), row.text) << row.name;
        }
        // The row's name takes part in the test: a control must be a gui::Static exactly when its
        // name contains "label". Renaming a row can break this check, and a button or field that
        // derived from gui::Static would fail it.
        EXPECT_EQ(dynamic_cast<gui::Static*>(c) != nullptr,
                  std::string(row.name).find("label") != std::string::npos)
            << row.name;
        EXPECT_EQ(dynamic_cast<gui::Edit*>(c) != nullptr, row.isEdit) << row.name;
    }
    EXPECT_EQ(d.GetOkButton()->GetCommand(), -1) << "the buttons post no command";
    EXPECT_EQ(d.GetCancelButton()->GetCommand(), -1);
}

// Types the password before the login on purpose of focus: once the login field is clicked, the
// password field is without its cursor and can be compared pixel by pixel with a field that never
// had one.
TEST_F(LoginDialogTest, PasswordShowsOneStarPerCharacterAndTheFormGetsTheText)
{
    Form::Login form;
    Open(&form);
    TypeInto(m_dialog->GetPasswordEdit(), "abc");
    EXPECT_STREQ(m_dialog->GetPasswordEdit()->GetEditText(), "abc");
    EXPECT_EQ(m_dialog->GetPasswordEdit()->GetShownText(), "***");
    EXPECT_TRUE(m_dialog->GetPasswordEdit()->HasFocus());
    TypeInto(m_dialog->GetLoginEdit(), "bob");
    EXPECT_EQ(m_dialog->GetLoginEdit()->GetShownText(), "bob") << "the login is shown as typed";
    EXPECT_FALSE(m_dialog->GetPasswordEdit()->HasFocus()) << "the cursor left with the focus";

    // The pixels of the field are those of an unmasked field holding "***".
    m_root->Redraw();
    // Same parent, place and size as the password field, so that only the text could make a
    // difference. It covers rows 95 to 119 of the dialog's inside and OK starts at 125, so it is
    // not in the way of the click further down.
    gui::Edit reference(m_dialog.get(), 5, 95, 150, 25);
    reference.SetEditText("***");
    reference.Redraw();
    SDL_Surface* shown = m_dialog->GetPasswordEdit()->GetSDLSurface();
    SDL_Surface* expected = reference.GetSDLSurface();
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(expected, nullptr);
    // Without this check two blank fields would pass the comparison below. The background colour
    // is read near the left end at half height, and the searched area leaves out two pixels on
    // each side (2 + 146 = 148 of 150, 2 + 21 = 23 of 25), so that the field's edge does not count
    // as ink.
    SDL_Rect ink = guitest::InkBox(shown, guitest::RawPixel(shown, 5, 12), guitest::R(2, 2, 146, 21));
    EXPECT_GT(ink.w, 0) << "the stars are drawn";
    int differing = 0;
    for (int y = 0; y < 25; ++y) {
        for (int x = 0; x < 150; ++x) {
            // Differences are summed over all 150 x 25 = 3750 pixels, so a mismatch gives one
            // failure with a count instead of thousands of messages.
            differing += guitest::RawPixel(shown, x, y) != guitest::RawPixel(expected, x, y) ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0);

    Click(m_dialog->GetOkButton());
    EXPECT_EQ(form.GetPassword(), "abc");
    EXPECT_EQ(form.GetLogin(), "bob");
}

// Each row opens the same dialog with a new form, types, presses one button and compares the frame
// that the root saw at the close. OK must replace what the form arrived with, and Cancel must
// leave it alone.
TEST_F(LoginDialogTest, OkSendsTheTypedTextsWithOkOneAndCancelWithOkZero)
{
    struct Row {
        const char* name;
        std::string login;
        std::string password;
        bool ok; // press OK, else Cancel
        std::string arrivedLogin;
        std::string expectedReply;
    };
    // In the first frame 32 75 is 30002 with the low byte first, and 0d 00 is 13, the count of the
    // bytes after the leading 02: two for the id, two for the length, one for OK, and 2 + 2 for
    // each text with its own length. The second row arrives with "x" and must send an empty login,
    // which shows both that the field is not filled from the form and that an empty field still
    // overwrites it.
    const std::vector<Row> rows = {
        {"OK with both texts", "al", "pw", true, "", "02 32 75 0d 00 01 02 00 61 6c 02 00 70 77"},
        {"OK with both fields empty", "", "", true, "x", LoginReply(true, "", "")},
        {"Cancel keeps the form's values", "al", "pw", false, "srv", LoginReply(false, "srv", "")},
        {"Cancel with nothing typed", "", "", false, "", "02 32 75 09 00 00 00 00 00 00"},
    };
    for (const Row& row : rows) {
        Form::Login form;
        form.SetLogin(row.arrivedLogin);
        Open(&form);
        m_root->closes.clear();
        if (!row.login.empty()) {
            TypeInto(m_dialog->GetLoginEdit(), row.login);
        }
        if (!row.password.empty()) {
            TypeInto(m_dialog->GetPasswordEdit(), row.password);
        }
        // Capturing starts after the typing and stops before the checks, so the captured text
        // belongs to the click alone.
        OutputCapture capture;
        Click(row.ok ? m_dialog->GetOkButton() : m_dialog->GetCancelButton());
        capture.Stop();
        // Fatal, because the next lines read the first entry.
        ASSERT_EQ(m_root->closes.size(), 1u) << row.name << ": one close request";
        EXPECT_EQ(m_root->closes[0].sender, m_dialog.get()) << row.name;
        EXPECT_EQ(m_root->closes[0].reply, row.expectedReply) << row.name;
        EXPECT_EQ(form.IsOk(), row.ok) << row.name;
        EXPECT_TRUE(form.IsDeleteAfterExecute()) << row.name << ": answered";
        EXPECT_FALSE(m_dialog->IsVisible()) << row.name << ": the root hid it";
        // The line is expected for OK only, even with an empty login, where it reads "Login ''".
        // On Cancel the typed name must not be logged.
        std::string loginLine = "Login '" + row.login + "'\n";
        EXPECT_EQ(capture.Out().find(loginLine) != std::string::npos, row.ok) << row.name << "\n"
                                                                              << capture.Out();
        EXPECT_EQ(capture.Out().find("Not a Login Form???"), std::string::npos) << row.name;
    }
}

// A right click anywhere on the dialog goes on to the window (its context menu): the dialog stays
// with what was typed, and nothing is sent.
TEST_F(LoginDialogTest, RightClickKeepsTheDialogAndWhatWasTyped)
{
    struct Row {
        const char* name;
        gui::Surface* (*target)(LoginDialog&);
    };
    const std::vector<Row> rows = {
        {"on the dialog", [](LoginDialog& d) -> gui::Surface* { return &d; }},
        {"on the login field", [](LoginDialog& d) -> gui::Surface* { return d.GetLoginEdit(); }},
        {"on the password field", [](LoginDialog& d) -> gui::Surface* { return d.GetPasswordEdit(); }},
        {"on the OK button", [](LoginDialog& d) -> gui::Surface* { return d.GetOkButton(); }},
    };
    for (const Row& row : rows) {
        Form::Login form;
        form.SetLogin("from server");
        // Taken before the dialog sees the form, so a change made while opening would show up as
        // well as one made by the click.
        const std::string unchanged = dialogtest::ReplyHex(&form);
        Open(&form);
        TypeInto(m_dialog->GetLoginEdit(), "typed");
        TypeInto(m_dialog->GetPasswordEdit(), "secret");
        m_root->closes.clear();
        m_root->rightClicks.clear();
        gui::Surface* target = row.target(*m_dialog);
        // The middle of the dialog, 100, 100, lies on the password field, so the row for the
        // dialog itself needs another point. At 180, 170 it is below the buttons, which end at 2 +
        // 125 + 25 = 152, and the hit test confirms that no child is there.
        int x = target == m_dialog.get() ? m_dialog->GetScreenX() + 180 : dialogtest::CentreX(target);
        int y = target == m_dialog.get() ? m_dialog->GetScreenY() + 170 : dialogtest::CentreY(target);
        if (target == m_dialog.get()) {
            ASSERT_EQ(m_root->HitTest(static_cast<short>(x), static_cast<short>(y)), m_dialog.get())
                << row.name;
        }
        RightClick(x, y);
        EXPECT_TRUE(m_root->closes.empty()) << row.name;
        ASSERT_EQ(m_root->rightClicks.size(), 1u) << row.name;
        EXPECT_EQ(m_root->rightClicks[0], std::make_pair(static_cast<short>(x), static_cast<short>(y)))
            << row.name;
        EXPECT_TRUE(m_dialog->IsVisible()) << row.name;
        EXPECT_STREQ(m_dialog->GetLoginEdit()->GetEditText(), "typed") << row.name;
        EXPECT_STREQ(m_dialog->GetPasswordEdit()->GetEditText(), "secret") << row.name;
        EXPECT_EQ(dialogtest::ReplyHex(&form), unchanged) << row.name;
        EXPECT_FALSE(form.IsDeleteAfterExecute()) << row.name << ": neither Accept nor Cancel";
        // The right click left the dialog open, so it is hidden by hand before this row's form
        // goes out of scope and the next row opens it again.
        m_dialog->SetVisible(false);
    }
}

// The counterpart of the next test: Return acts as OK only from the password field, so a user who
// presses it after the login name does not send a form without a password.
TEST_F(LoginDialogTest, ReturnInTheLoginFieldDoesNothing)
{
    Form::Login form;
    Open(&form);
    TypeInto(m_dialog->GetLoginEdit(), "ab");
    // Cleared after the typing, so that only what Return causes is checked.
    m_root->notes.clear();
    Key(SDLK_RETURN);
    EXPECT_TRUE(m_root->notes.empty()) << "nothing reaches the window";
    EXPECT_STREQ(m_dialog->GetLoginEdit()->GetEditText(), "ab");
    EXPECT_TRUE(m_dialog->IsVisible());
    EXPECT_FALSE(form.IsOk());
}

// Checks the form as well as the close: Return has to carry both texts over as a click on OK does,
// not merely shut the dialog.
TEST_F(LoginDialogTest, ReturnInThePasswordFieldPressesOk)
{
    Form::Login form;
    Open(&form);
    TypeInto(m_dialog->GetLoginEdit(), "Bob");
    TypeInto(m_dialog->GetPasswordEdit(), "P@ss!");
    Key(SDLK_RETURN);
    EXPECT_FALSE(m_dialog->IsVisible());
    EXPECT_TRUE(form.IsOk());
    EXPECT_EQ(form.GetLogin(), "Bob");
    EXPECT_EQ(form.GetPassword(), "P@ss!");
    ASSERT_EQ(m_root->closes.size(), 1u);
}

// Text is typed between the moves to show that the keys follow the focus, not just that HasFocus
// changes. With two fields, a step in either direction leads to the other one, and both Shift keys
// are tried because SDL reports them as separate modifiers.
TEST_F(LoginDialogTest, FocusFirstFieldThenTabAndShiftTabMoveBetweenTheFields)
{
    Form::Login form;
    Open(&form);
    m_dialog->FocusFirstField(m_loop.GetInput());
    EXPECT_TRUE(m_dialog->GetLoginEdit()->HasFocus());
    Type("Al");
    Key(SDLK_TAB);
    EXPECT_TRUE(m_dialog->GetPasswordEdit()->HasFocus());
    EXPECT_FALSE(m_dialog->GetLoginEdit()->HasFocus());
    Type("x");
    Key(SDLK_TAB);
    EXPECT_TRUE(m_dialog->GetLoginEdit()->HasFocus()) << "round at the end";
    Key(SDLK_TAB, KMOD_LSHIFT);
    EXPECT_TRUE(m_dialog->GetPasswordEdit()->HasFocus());
    Key(SDLK_TAB, KMOD_RSHIFT);
    EXPECT_TRUE(m_dialog->GetLoginEdit()->HasFocus());
    EXPECT_STREQ(m_dialog->GetLoginEdit()->GetEditText(), "Al") << "Tab types nothing";
    EXPECT_STREQ(m_dialog->GetPasswordEdit()->GetEditText(), "x");
    EXPECT_EQ(m_dialog->GetPasswordEdit()->GetShownText(), "*");
}

// The dialog is reused, so nothing typed for one form, above all the password, may show up for the
// next. Both forms stay alive to the end, which allows the check that cancelling the second leaves
// the first untouched.
TEST_F(LoginDialogTest, ASecondFormFindsBothFieldsEmpty)
{
    Form::Login first;
    Open(&first);
    TypeInto(m_dialog->GetLoginEdit(), "bob");
    TypeInto(m_dialog->GetPasswordEdit(), "pw");
    Click(m_dialog->GetOkButton());
    ASSERT_FALSE(m_dialog->IsVisible());
    EXPECT_EQ(m_dialog->GetForm(), &first) << "kept after the close";

    Form::Login second;
    Open(&second);
    EXPECT_EQ(m_dialog->GetForm(), &second);
    EXPECT_STREQ(m_dialog->GetLoginEdit()->GetEditText(), "");
    EXPECT_STREQ(m_dialog->GetPasswordEdit()->GetEditText(), "");
    EXPECT_TRUE(m_dialog->IsVisible());
    // The last child is the topmost one, so opening has to raise the dialog again.
    EXPECT_EQ(m_root->GetChildren().back(), m_dialog.get());
    Click(m_dialog->GetCancelButton());
    EXPECT_EQ(first.GetLogin(), "bob") << "the first form is left as it was sent";
    EXPECT_EQ(second.GetLogin(), "");
    EXPECT_FALSE(second.IsOk());
}

// The dialog accepts any form, or none, and must find out for itself whether it can be filled. OK
// then logs a complaint and Cancel stays silent, but both close the dialog.
TEST_F(LoginDialogTest, AFormOfAnotherKindOrNoneIsNotFilled)
{
    struct Row {
        const char* name;
        bool ok;
        bool playerForm; // else no form at all
    };
    const std::vector<Row> rows = {
        {"OK with a player form", true, true},
        {"Cancel with a player form", false, true},
        {"OK without a form", true, false},
        {"Cancel without a form", false, false},
    };
    for (const Row& row : rows) {
        Form::PlayerSelect other;
        const std::string unchanged = dialogtest::ReplyHex(&other);
        // Open() takes login forms only, so the needed steps are repeated here. The player form is
        // declared in every row but handed over only where the row asks for it.
        m_dialog->SetForm(row.playerForm ? &other : nullptr);
        m_dialog->TransferData(false);
        m_dialog->SetVisible(true);
        TypeInto(m_dialog->GetLoginEdit(), "bob");
        m_root->closes.clear();
        OutputCapture capture;
        Click(row.ok ? m_dialog->GetOkButton() : m_dialog->GetCancelButton());
        capture.Stop();
        ASSERT_EQ(m_root->closes.size(), 1u) << row.name << ": it closes anyway";
        EXPECT_EQ(capture.Out().find("Not a Login Form???\n") != std::string::npos, row.ok) << row.name;
        EXPECT_EQ(capture.Out().find("Login 'bob'"), std::string::npos) << row.name;
        // Without a form there is no reply to compare. With a player form, the frame must be the
        // one it had before, and the form must not be marked as answered.
        if (row.playerForm) {
            EXPECT_EQ(m_root->closes[0].reply, unchanged) << row.name;
            EXPECT_FALSE(other.IsOk()) << row.name;
            EXPECT_FALSE(other.IsDeleteAfterExecute()) << row.name;
        }
    }
}

// Capturing begins before the dialog opens and ends after the form has been executed, so it covers
// opening, typing, painting, sending and the form's own step. The password starts with "zq7",
// which occurs in none of the other texts used here, so a match points to the password.
TEST_F(LoginDialogTest, ThePasswordAppearsInNoOutput)
{
    const std::string password = "zq7pass";
    Form::Login form;
    OutputCapture capture;
    Open(&form);
    TypeInto(m_dialog->GetLoginEdit(), "bob");
    TypeInto(m_dialog->GetPasswordEdit(), password);
    m_root->Redraw();
    Click(m_dialog->GetOkButton());
    m_root->Redraw();
    form.Execute(nullptr);
    capture.Stop();
    EXPECT_EQ(form.GetPassword(), password);
    // Shows that the capture works; with an empty capture the checks for absence would prove
    // nothing.
    EXPECT_NE(capture.Out().find("Login 'bob'\n"), std::string::npos) << capture.Out();
    EXPECT_EQ(capture.Out().find(password), std::string::npos) << capture.Out();
    EXPECT_EQ(capture.Err().find(password), std::string::npos) << capture.Err();
    // Nor any part of it longer than two characters (a prefix typed so far, say).
    for (size_t n = 3; n < password.size(); ++n) {
        // For the seven characters of the password this looks for the prefixes of three to six,
        // "zq7" up to "zq7pas"; the whole word was checked above.
        EXPECT_EQ(capture.Out().find(password.substr(0, n)), std::string::npos) << n;
    }
}

TEST_F(LoginDialogTest, HidingTheDialogTakesTheFocusFromItsField)
{
    Form::Login form;
    Open(&form);
    Click(m_dialog->GetPasswordEdit());
    ASSERT_EQ(m_loop.GetInput().GetFocus(), m_dialog->GetPasswordEdit());
    // Takes away what the click on the field may have posted, so that the count after Cancel is
    // that of the hiding alone.
    TakePosted(1003);
    Click(m_dialog->GetCancelButton());
    EXPECT_EQ(TakePosted(1003).size(), 1u) << "the hidden field asks to lose the focus";
    EXPECT_EQ(m_loop.GetInput().GetFocus(), nullptr);
    EXPECT_FALSE(m_dialog->GetPasswordEdit()->HasFocus());
    // Typing after the close would land in the hidden password field if the focus had stayed
    // there.
    Type("x");
    EXPECT_STREQ(m_dialog->GetPasswordEdit()->GetEditText(), "") << "keys no longer reach it";
}

// The sampled points follow from the border of two pixels: 0, 0 and 1, 199 lie in the frame, while
// 100, 180 lies inside it and below the buttons, which end at row 152.
TEST_F(LoginDialogTest, ThePaintedDialogIsWhiteInABlackFrameWithItsLabels)
{
    m_root->Redraw();
    SDL_Surface* image = m_dialog->GetSDLSurface();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(PixelRgb(image, 0, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(PixelRgb(image, 1, 199), (Rgb{0, 0, 0}));
    EXPECT_EQ(PixelRgb(image, 100, 180), (Rgb{255, 255, 255}));
    gui::Surface* label = m_dialog->GetChildren()[0];
    SDL_Surface* labelImage = label->GetSDLSurface();
    EXPECT_EQ(PixelRgb(labelImage, 2, 2), (Rgb{255, 255, 255})) << "the label shows the dialog's white";
    // The corner pixel just found to be white serves as the background, so ink is whatever differs
    // from it. The text must also start at least ten pixels from the label's left edge.
    SDL_Rect ink =
        guitest::InkBox(labelImage, guitest::RawPixel(labelImage, 2, 2), guitest::Whole(labelImage));
    EXPECT_GT(ink.w, 0) << "\"Login\" is drawn";
    EXPECT_GE(ink.x, 10);
}

} // namespace
