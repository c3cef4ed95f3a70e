// Forms: the text-mode dialogue of each form, Accept and Cancel, the replies byte for byte, the
// server list's ownership of its entries, and the dialog openers without a main window.
#include <gtest/gtest.h>

#include "client/game/DataServer.h"
#include "client/game/FormLogin.h"
#include "client/game/FormPlayerSelect.h"
#include "client/game/FormServerSelect.h"
#include "tests/client/game/GameTestDoubles.h"
#include "tests/client/iotm/RingPeer.h"

namespace {

using Strings = std::vector<std::string>;

// The reply as the main window sends it.
std::string Reply(iotm::IOMessage& form)
{
    // A throwaway connection with a ring peer at its far end takes the message, so the result is
    // the whole frame as hex text. In these frames the two length bytes after the id are low byte
    // first and equal the body size plus 4: a 9-byte body gives 0d 00.
    GameThread thread;
    RingPeer peer(thread);
    BeginCapture();
    thread.SendMessage(&form);
    EndCapture();
    return Hex(peer.ReadPeer());
}

// Reads a form from its frame, as the factory does, and returns it (owned by the caller).
template <typename T> T* Receive(const std::string& frameHex)
{
    // Parsing also executes the form, so it has already run once when the caller gets it.
    // GameFactory keeps only messages that do not ask to be deleted after that, and the result is
    // null unless exactly one was kept.
    GameThread thread;
    RingPeer peer(thread);
    GameFactory factory;
    EXPECT_TRUE(peer.Feed(FromHex(frameHex)));
    BeginCapture();
    factory.Parse(&thread);
    EndCapture();
    if (factory.m_kept.size() != 1) {
        return nullptr;
    }
    T* form = dynamic_cast<T*>(factory.m_kept[0]);
    // Emptying the list hands ownership to the caller; otherwise the factory's destructor would
    // delete the form on return.
    factory.m_kept.clear();
    return form;
}

TEST(Form, BaseBehaviour)
{
    BeginCapture();
    Form::Login form;
    EXPECT_EQ(form.GetKind(), 4);
    EXPECT_FALSE(form.IsDeleteAfterExecute());
    EXPECT_FALSE(form.IsOk());
    EXPECT_EQ(form.GetStep(), 0);
    EXPECT_EQ(form.GetIOThread(), nullptr);
    GameThread thread;
    form.SetIOThread(&thread);
    EXPECT_EQ(form.GetIOThread(), &thread);
    form.SetStep(3);
    EXPECT_EQ(form.GetStep(), 3);
    EndCapture();

    // Constructed before the capture begins, so that nothing from its construction can enter the
    // exact comparison below.
    Form::ServerSelect servers;
    BeginCapture();
    servers.FormCreateDialog(nullptr);
    // The qualified names bypass virtual dispatch and run each base version directly. The expected
    // text has no line for the IOMessage version, so that one must stay silent.
    servers.iotm::IOMessage::Execute(nullptr);
    static_cast<Form::Form&>(servers).Form::Form::Execute(nullptr);
    EXPECT_EQ(EndCapture(), "Form::FormCreateDialog()\nForm::Execute()\n");
}

// Both openers must return normally when given a null window. Only the login form announces the
// call on standard output; the player form's opener writes nothing.
TEST(Form, DialogOpenersWithoutAMainWindowOpenNothing)
{
    Form::Login login;
    Form::PlayerSelect players;
    BeginCapture();
    login.FormCreateDialog(nullptr);
    players.FormCreateDialog(nullptr);
    EXPECT_EQ(EndCapture(), "Login::FormCreateDialog()\n");
}

TEST(LoginForm, AnsweredWithOkOrCancel)
{
    Form::Login ok;
    ok.SetLogin("al");
    ok.SetPassword("pw");
    ok.Accept();
    EXPECT_TRUE(ok.IsOk());
    EXPECT_TRUE(ok.IsDeleteAfterExecute());
    // After the five header bytes come the OK byte, then login and password, each as a two-byte
    // length and its characters: 02 00 61 6c is "al".
    EXPECT_EQ(Reply(ok), "02 32 75 0d 00 01 02 00 61 6c 02 00 70 77");

    Form::Login cancelled;
    cancelled.SetLogin("al");
    cancelled.SetPassword("pw");
    cancelled.Cancel();
    EXPECT_FALSE(cancelled.IsOk());
    EXPECT_TRUE(cancelled.IsDeleteAfterExecute());
    // Cancelling changes only the OK byte to 00. The login and password typed so far still travel
    // in the reply.
    EXPECT_EQ(Reply(cancelled), "02 32 75 0d 00 00 02 00 61 6c 02 00 70 77");
}

TEST(LoginForm, TextModeDialogueAndThePasswordStaysPrivate)
{
    // This outer capture spans the whole dialogue. The captures inside Receive and Reply nest in
    // it and return nothing, so all output, including that of Execute and the destructor, is there
    // for the password search at the end.
    BeginCapture();
    Form::Login* form = Receive<Form::Login>("02 32 75 09 00 00 00 00 00 00");
    ASSERT_NE(form, nullptr);
    // Drops whatever was logged while the form was received, so that the later comparison sees the
    // two prompts alone.
    TakeLogTexts();
    form->Prompt();
    // The line end is stripped before the name is stored, and the step moves from 0 to 1, which
    // makes the next prompt ask for the password.
    form->Input("alice\n");
    EXPECT_EQ(form->GetStep(), 1);
    EXPECT_FALSE(form->IsOk());
    form->Prompt();
    form->Input("s3cret");
    EXPECT_EQ(TakeLogTexts(), Strings({"Login? ", "Password? "}));
    EXPECT_TRUE(form->IsOk());
    EXPECT_TRUE(form->IsDeleteAfterExecute());
    EXPECT_EQ(form->GetLogin(), "alice");
    EXPECT_EQ(form->GetPassword(), "s3cret");
    form->Execute(nullptr);
    const std::string reply = Reply(*form);
    delete form;
    const std::string out = EndCapture();
    EXPECT_EQ(reply, "02 32 75 14 00 01 05 00 61 6c 69 63 65 06 00 73 33 63 72 65 74");
    EXPECT_NE(out.find("Login::Execute() login 'alice'\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("s3cret"), std::string::npos) << "the password is never written";
}

// One dialogue: the list the server sends, the lines typed, and the state expected afterwards. An
// answered form has its list emptied, while an unanswered one keeps it, which is why playersAfter
// is listed separately from players.
struct PlayerRow {
    const char* name;
    Strings players;
    Strings inputs;
    Strings prompts; // the log texts of one Prompt() before each input and one after the last
    bool ok;
    bool exitRequested;
    std::string selected;
    Strings playersAfter;
    int stepAfter;
};

TEST(PlayerSelectForm, TextModeDialogues)
{
    const Strings three = {"ann", "ben", "cid"};
    const Strings list = {" 1. ann\n", " 2. ben\n", " 3. cid\n", "Select player (1-3, [N]ew, 0 exits)? "};
    // Takes its first list by value, so the shared prompt list stays unchanged and can be reused
    // by every row.
    auto with = [](Strings a, const Strings& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Numbers typed count from 1, so "2" picks "ben". Anything outside 1 to 3, not a number or too
    // large for an integer leaves the form as it was, and the whole list is prompted again. With N
    // the step becomes 1; an empty name there goes back to step 0, but a name given ends the
    // dialogue with the step still at 1.
    const PlayerRow rows[] = {
        {"empty list, Y, then a name",
         {},
         {"Y", "zed"},
         {"Create a new player (Y,n)? ", "New player name? "},
         true,
         false,
         "zed",
         {},
         1},
        {"empty list, empty line, then a name",
         {},
         {"", "zed"},
         {"Create a new player (Y,n)? ", "New player name? "},
         true,
         false,
         "zed",
         {},
         1},
        {"empty list, n exits",
         {},
         {"n"},
         {"Create a new player (Y,n)? ", "Create a new player (Y,n)? "},
         false,
         true,
         "",
         {},
         0},
        {"three players, 2", three, {"2"}, with(list, {}), true, false, "ben", {}, 0},
        {"three players, 4 changes nothing", three, {"4"}, with(list, list), false, false, "", three, 0},
        {"three players, abc changes nothing", three, {"abc"}, with(list, list), false, false, "", three, 0},
        {"three players, huge number changes nothing",
         three,
         {"99999999999999999999999"},
         with(list, list),
         false,
         false,
         "",
         three,
         0},
        {"three players, empty line changes nothing",
         three,
         {""},
         with(list, list),
         false,
         false,
         "",
         three,
         0},
        {"three players, 0 exits unanswered", three, {"0"}, with(list, list), false, true, "", three, 0},
        {"three players, N, empty line back, 1",
         three,
         {"N", "", "1"},
         with(with(list, {"New player name? "}), list),
         true,
         false,
         "ann",
         {},
         0},
        {"three players, new name",
         three,
         {"n", "dora\r\n"},
         with(list, {"New player name? "}),
         true,
         false,
         "dora",
         {},
         1},
    };
    for (const PlayerRow& row : rows) {
        Form::PlayerSelect form;
        BeginCapture();
        GameThread thread;
        RingPeer peer(thread);
        // The list arrives from the server: OK 00, PLAYERS, SELECTED empty.
        Bytes body = {0x00, static_cast<unsigned char>(row.players.size()), 0x00};
        for (const std::string& p : row.players) {
            // Each name is a two-byte length, low byte first, then its characters. The high byte
            // is a constant zero, so names in the table must stay under 256 characters; the player
            // count above has the same limit.
            body.push_back(static_cast<unsigned char>(p.size()));
            body.push_back(0);
            body.insert(body.end(), p.begin(), p.end());
        }
        body.push_back(0);
        body.push_back(0);
        ASSERT_TRUE(peer.Feed(body)) << row.name;
        // The fields are read straight from the connection, with no header or factory, so the body
        // fed above must match the order in which the form reads them.
        form.ReadVars(&thread);
        EndCapture();
        ASSERT_EQ(form.GetPlayers(), row.players) << row.name;

        // The log is shared by all tests and rows, so it is emptied before each dialogue.
        TakeLogTexts();
        for (const std::string& input : row.inputs) {
            if (!form.IsOk() && !form.IsExitRequested()) {
                form.Prompt();
            }
            form.Input(input.c_str());
        }
        // A form that is still unanswered prompts once more, even after an exit request. That is
        // why the "0 exits" row expects the list twice and the "2" row only once.
        if (!form.IsOk()) {
            form.Prompt();
        }
        EXPECT_EQ(TakeLogTexts(), row.prompts) << row.name;
        EXPECT_EQ(form.IsOk(), row.ok) << row.name;
        // Deletion goes with an answer, not with an exit: a form left by 0 or n is not marked for
        // deletion.
        EXPECT_EQ(form.IsDeleteAfterExecute(), row.ok) << row.name;
        EXPECT_EQ(form.IsExitRequested(), row.exitRequested) << row.name;
        EXPECT_EQ(form.GetSelected(), row.selected) << row.name;
        EXPECT_EQ(form.GetPlayers(), row.playersAfter) << row.name;
        EXPECT_EQ(form.GetStep(), row.stepAfter) << row.name;
    }
}

// Choosing a player empties the list before the reply is encoded, so the names received are not
// sent back. The reply body is OK 01, count 00 00 and the selected "b", 6 bytes in all, hence
// length 0a.
TEST(PlayerSelectForm, TextModeSelectionReplyCarriesAnEmptyList)
{
    Form::PlayerSelect* form = Receive<Form::PlayerSelect>("02 33 75 0f 00 00 02 00 01 00 61 01 00 62 00 00");
    ASSERT_NE(form, nullptr);
    form->Input("2");
    EXPECT_EQ(Reply(*form), "02 33 75 0a 00 01 00 00 01 00 62");
    TakeLogTexts();
    BeginCapture();
    delete form;
    EndCapture();
}

// The path a dialog takes: the name is set directly and accepted, without a received list or any
// typed input.
TEST(PlayerSelectForm, DialogAnswerReply)
{
    Form::PlayerSelect form;
    form.SetSelected("bob");
    form.Accept();
    EXPECT_EQ(Reply(form), "02 33 75 0c 00 01 00 00 03 00 62 6f 62");
}

TEST(ServerSelectForm, PromptsItsEntriesAndAnyAnswerFinishesIt)
{
    // Each entry in the list begins with its own two-byte class id, 41 9c, from which the
    // connection creates the object, followed by server and description. The second description
    // has length 0 and is prompted as "<>".
    Form::ServerSelect* form = Receive<Form::ServerSelect>(
        "02 31 75 19 00 00 02 00 41 9c 02 00 73 31 02 00 64 31 41 9c 02 00 73 32 00 00");
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(form->GetServers().size(), 2u);
    TakeLogTexts();
    form->Prompt();
    EXPECT_EQ(TakeLogTexts(), Strings({" 1. s1 <d1>\n", " 2. s2 <>\n"}));
    EXPECT_FALSE(form->IsDeleteAfterExecute());
    // The text is not interpreted: the form is finished by any line, yet it stays not OK because
    // no selection was made.
    form->Input("whatever");
    EXPECT_TRUE(form->IsDeleteAfterExecute());
    EXPECT_FALSE(form->IsOk()) << "no server is selected";

    // Destroying the form destroys its two entries: three message ends in all.
    BeginCapture();
    delete form;
    const std::string out = EndCapture();
    size_t ends = 0;
    // Counts the occurrences by restarting one character past each hit. The form is one message
    // and its entries two more, so a leaked entry would give fewer than three.
    for (size_t at = out.find("~IOMessage()\n"); at != std::string::npos;
         at = out.find("~IOMessage()\n", at + 1)) {
        ++ends;
    }
    EXPECT_EQ(ends, 3u) << out;
}

TEST(ServerSelectForm, ReplyWithEntriesEncodesThem)
{
    Form::ServerSelect form;
    auto* server = new Data::Server();
    server->SetServer("s1");
    server->SetDescription("d1");
    // The form takes over the allocated entry and deletes it with itself, so the test must not.
    // The null added next is ignored, and the reply therefore counts 01 00 entries.
    form.AddServer(server);
    form.AddServer(nullptr);
    EXPECT_EQ(Reply(form), "02 31 75 11 00 00 01 00 41 9c 02 00 73 31 02 00 64 31");
}

} // namespace
