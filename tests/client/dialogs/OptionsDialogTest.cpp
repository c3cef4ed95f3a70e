// OptionsDialog: its controls and anchors, the fields filled from the host and port settings,
// the port text's value, OK and Cancel, Return in a field, and the buttons following a resize.
#include "client/dialogs/OptionsDialog.h"

#include "client/game/Settings.h"

#include "tests/client/support/DialogTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using dialogtest::DialogTest;
using dialogtest::OneDialogTest;

namespace {

// Drives an OptionsDialog with clicks and keys and checks both its fields and the Settings record
// it edits. The fixture owns that record and hands it to the dialog, so a test can change it from
// outside and see what the dialog wrote back. Data flows from record to fields in Open, through
// TransferData(false), and from fields to record on OK, on Return in the port field, or through
// TransferData(true). Closing is observed through the closes that m_root records, which a test
// clears just before the step it wants to count.
class OptionsDialogTest : public OneDialogTest<OptionsDialog> {
protected:
    void SetUp() override
    {
        // The record has to be filled before the base set-up runs: the first test reads
        // "game.example" and "4711" from the fields without calling Open.
        m_settings.m_host = "game.example";
        m_settings.m_port = 4711;
        OneDialogTest::SetUp();
    }
    std::unique_ptr<OptionsDialog> Make() override
    {
        // The dialog works on m_settings itself. Tests assign new values to the record later and
        // expect the next Open to show them, so a dialog holding its own copy would fail them.
        return std::make_unique<OptionsDialog>(m_root.get(), m_settings);
    }
    // What the main window does every time it shows the dialog.
    void Open()
    {
        m_dialog->SetVisible(true);
        m_dialog->Raise();
        // False means record to fields, true the other way. This discards text left from an
        // earlier showing: after Cancel the fields still hold "other.example" and "9", while the
        // record has kept "game.example" and 4711.
        m_dialog->TransferData(false);
        m_dialog->InvalidateEv();
        m_root->UpdatePositions();
        guitest::DrainEvents();
    }
    // Empties a field with Backspace and types the text into it.
    void Retype(gui::Edit* edit, const std::string& text)
    {
        // The click puts the cursor where it lands; End takes it behind the text.
        Click(edit);
        Key(SDLK_END);
        // The length is read once, before the text starts to shrink. For "4711" n runs from 4 to
        // 1, giving four presses; an empty field gives none, because n > 0 is tested before the
        // first decrement.
        for (size_t n = std::string(edit->GetEditText()).size(); n > 0; --n) {
            Key(SDLK_BACKSPACE);
        }
        Type(text);
    }

    // The record the dialog edits (the main window hands it the process-wide one).
    Settings m_settings;
};

TEST_F(OptionsDialogTest, ControlsSitWhereTheyBelongWithTheirTextsAndAnchors)
{
    OptionsDialog& d = *m_dialog;
    EXPECT_EQ(d.GetX(), 200);
    EXPECT_EQ(d.GetY(), 200);
    EXPECT_EQ(d.GetWidth(), 200);
    EXPECT_EQ(d.GetHeight(), 200);
    EXPECT_STREQ(d.GetName(), "OptionsDialog");
    EXPECT_FALSE(d.IsTranslucent()) << "opaque: readable over any background";
    EXPECT_TRUE(d.IsDraggable());
    EXPECT_EQ(d.GetBgColor(), gui::Surface::WidgetRGB(255, 255, 255));
    EXPECT_EQ(d.GetBorder(), 2);

    // Positions are relative to the dialog: the dialog stands at 200, 200, yet its first label is
    // at 5, 5.
    struct Row {
        const char* name;
        bool isEdit;
        short x, y, w, h;
        const char* text;
        bool anchorBottom, anchorRight;
    };
    // The rows stand in child order, since the loop below uses the row number as the child index.
    // Controls are 25 high and 30 apart, so y goes 5, 35, 65, 95, 125. Cancel ends at 105 + 90 =
    // 195, which leaves the same margin of 5 on the right as on the left.
    const std::vector<Row> rows = {
        {"host label", false, 5, 5, 150, 25, "Host", false, false},
        {"host field", true, 5, 35, 150, 25, "game.example", false, false},
        {"port label", false, 5, 65, 150, 25, "Port", false, false},
        {"port field", true, 5, 95, 150, 25, "4711", false, false},
        {"OK", false, 5, 125, 90, 25, "OK", true, false},
        {"Cancel", false, 105, 125, 90, 25, "Cancel", true, true},
    };
    const std::vector<gui::Surface*>& children = d.GetChildren();
    // The extra child is the grip, which comes last. This has to be an ASSERT, because the lines
    // below index the children without another check.
    ASSERT_EQ(children.size(), rows.size() + 1);
    EXPECT_EQ(children.back(), d.GetGrip());
    EXPECT_EQ(children[1], d.GetHostEdit());
    EXPECT_EQ(children[3], d.GetPortEdit());
    EXPECT_EQ(children[4], d.GetOkButton());
    EXPECT_EQ(children[5], d.GetCancelButton());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        gui::Surface* c = children[i];
        EXPECT_EQ(c->GetParent(), &d) << row.name;
        EXPECT_EQ(c->GetX(), row.x) << row.name;
        EXPECT_EQ(c->GetY(), row.y) << row.name;
        EXPECT_EQ(c->GetWidth(), row.w) << row.name;
        EXPECT_EQ(c->GetHeight(), row.h) << row.name;
        EXPECT_EQ(c->IsAnchorBottom(), row.anchorBottom) << row.name;
        EXPECT_EQ(c->IsAnchorRight(), row.anchorRight) << row.name;
        // The cast gives null for labels and buttons. That decides which text is compared: an
        // edit's content comes from GetEditText, any other control's caption from GetText.
        gui::Edit* edit = dynamic_cast<gui::Edit*>(c);
        EXPECT_EQ(edit != nullptr, row.isEdit) << row.name;
        EXPECT_STREQ(edit != nullptr ? edit->GetEditText() : c->GetText(), row.text) << row.name;
    }
}

TEST_F(OptionsDialogTest, OkStoresHostAndPortCancelKeepsTheSettings)
{
    struct Row {
        const char* name;
        std::string host;
        std::string port;
        bool ok;
        std::string expectedHost;
        int expectedPort;
    };
    // A bad port never blocks OK: text without leading digits is stored as 0, and so is an empty
    // field. The last row types new values and expects the old ones to survive Cancel.
    const std::vector<Row> rows = {
        {"plain values", "127.0.0.1", "2056", true, "127.0.0.1", 2056},
        {"letters give port 0", "localhost", "abc", true, "localhost", 0},
        {"leading digits count", "h", "2056x", true, "h", 2056},
        {"an empty port is 0", "h", "", true, "h", 0},
        {"an empty host is stored", "", "1", true, "", 1},
        {"leading zeros", "h", "007", true, "h", 7},
        {"Cancel keeps both", "other.example", "9", false, "game.example", 4711},
    };
    for (const Row& row : rows) {
        // All rows share one dialog and one record, so each starts from known values. Without the
        // reset the Cancel row would find "h" and 7 from the row before it instead of 4711.
        m_settings.m_host = "game.example";
        m_settings.m_port = 4711;
        Open();
        Retype(m_dialog->GetHostEdit(), row.host);
        Retype(m_dialog->GetPortEdit(), row.port);
        // Makes sure the field took the text exactly as typed, letters included. Otherwise a field
        // that dropped "abc" would also end in port 0 and the row would pass for the wrong reason.
        ASSERT_STREQ(m_dialog->GetPortEdit()->GetEditText(), row.port.c_str()) << row.name;
        m_root->closes.clear();
        Click(row.ok ? m_dialog->GetOkButton() : m_dialog->GetCancelButton());
        EXPECT_EQ(m_settings.m_host, row.expectedHost) << row.name;
        EXPECT_EQ(m_settings.m_port, row.expectedPort) << row.name;
        ASSERT_EQ(m_root->closes.size(), 1u) << row.name;
        EXPECT_EQ(m_root->closes[0].sender, m_dialog.get()) << row.name;
        EXPECT_FALSE(m_dialog->IsVisible()) << row.name;

        // Showing the dialog again rebuilds the port text from the stored number: "abc" comes back
        // as "0", "007" as "7" and "2056x" as "2056".
        Open();
        EXPECT_EQ(m_dialog->GetHostEdit()->GetEditText(), row.expectedHost) << row.name << ": shown again";
        EXPECT_EQ(m_dialog->GetPortEdit()->GetEditText(), std::to_string(row.expectedPort)) << row.name;
    }
}

TEST_F(OptionsDialogTest, ThePortIsTheTextsLeadingDigits)
{
    struct Row {
        const char* text;
        int port;
    };
    // Reading stops at the first character that is no digit, so a leading space or sign gives 0
    // and "0x10" gives the 0 before the x. There is no limit at 65535, as 65536 passes unchanged.
    // Numbers above INT_MAX are held there: 2147483648 is one too many and becomes 2147483647.
    const std::vector<Row> rows = {
        {"2056", 2056},
        {"abc", 0},
        {"2056x", 2056},
        {"", 0},
        {" 12", 0},
        {"-5", 0},
        {"+5", 0},
        {"65535", 65535},
        {"65536", 65536},
        {"0x10", 0},
        {"12 34", 12},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999", INT_MAX},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(OptionsDialog::ParsePort(row.text), row.port) << "'" << row.text << "'";
        // The same text also goes through the field and TransferData(true), which shows that the
        // dialog stores what ParsePort returns.
        m_dialog->GetPortEdit()->SetEditText(row.text);
        m_dialog->TransferData(true);
        EXPECT_EQ(m_settings.m_port, row.port) << "'" << row.text << "' through the dialog";
    }
}

TEST_F(OptionsDialogTest, ReturnInTheHostFieldDoesNothing)
{
    Retype(m_dialog->GetHostEdit(), "99");
    // Cleared after the typing, so that a note found below can come only from the Return key.
    m_root->notes.clear();
    Key(SDLK_RETURN);
    EXPECT_TRUE(m_root->notes.empty());
    EXPECT_TRUE(m_dialog->IsVisible());
    EXPECT_EQ(m_settings.m_host, "game.example") << "nothing stored";
}

TEST_F(OptionsDialogTest, TheKeyboardAloneEditsAndStoresBothFields)
{
    Open();
    m_dialog->FocusFirstField(m_loop.GetInput());
    EXPECT_TRUE(m_dialog->GetHostEdit()->HasFocus());
    // No End key is pressed here, unlike in Retype. The backspaces empty the field only if
    // FocusFirstField leaves the cursor behind the text.
    for (size_t n = std::string(m_dialog->GetHostEdit()->GetEditText()).size(); n > 0; --n) {
        Key(SDLK_BACKSPACE);
    }
    Type("Other.Example");
    Key(SDLK_TAB);
    EXPECT_TRUE(m_dialog->GetPortEdit()->HasFocus());
    // One Backspace turns "4711" into "471" and the "2" makes it "4712". This also needs the
    // cursor to be at the end after Tab.
    Key(SDLK_BACKSPACE);
    Type("2");
    Key(SDLK_TAB, KMOD_LSHIFT);
    EXPECT_TRUE(m_dialog->GetHostEdit()->HasFocus());
    // Back to the port field first, since Return in the host field stores nothing; in the port
    // field it acts like OK.
    Key(SDLK_TAB);
    Key(SDLK_RETURN);
    EXPECT_FALSE(m_dialog->IsVisible());
    EXPECT_EQ(m_settings.m_host, "Other.Example");
    EXPECT_EQ(m_settings.m_port, 4712);
}

TEST_F(OptionsDialogTest, ResizingWithTheGripMovesOkDownAndCancelWithTheCorner)
{
    gui::Surface* grip = m_dialog->GetGrip();
    // The drag adds its distance to the size: 200 + 60 = 260 wide and 200 + 30 = 230 high.
    DragGrip(grip, 60, 30);
    ASSERT_EQ(m_dialog->GetWidth(), 260);
    ASSERT_EQ(m_dialog->GetHeight(), 230);

    struct Row {
        const char* name;
        gui::Surface* control;
        short x, y;
    };
    // Labels and fields have no anchor and stay put. OK is anchored at the bottom alone, so its y
    // goes from 125 to 155 while x stays 5. Cancel is anchored at the right as well and moves from
    // 105, 125 to 165, 155. The grip keeps 16 pixels from the corner: 260 - 16 = 244 and 230 - 16
    // = 214.
    const std::vector<Row> rows = {
        {"host label", m_dialog->GetChildren()[0], 5, 5},
        {"host field", m_dialog->GetHostEdit(), 5, 35},
        {"port label", m_dialog->GetChildren()[2], 5, 65},
        {"port field", m_dialog->GetPortEdit(), 5, 95},
        {"OK follows the bottom", m_dialog->GetOkButton(), 5, 155},
        {"Cancel follows the corner", m_dialog->GetCancelButton(), 165, 155},
        {"grip", grip, 244, 214},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.control->GetX(), row.x) << row.name;
        EXPECT_EQ(row.control->GetY(), row.y) << row.name;
    }
    EXPECT_EQ(m_dialog->GetChildren().back(), grip);
    m_root->closes.clear();
    Click(m_dialog->GetCancelButton());
    EXPECT_EQ(m_root->closes.size(), 1u) << "the moved button still works";
}

} // namespace
