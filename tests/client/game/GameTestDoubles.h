// Test doubles for the game message tests: the log records what LogText was given, and a connection
// and a factory create every game message class by id from the game's table (as the game's factory
// does, but returning none for an unknown id instead of ending the process).
#pragma once

#include <string>
#include <vector>

#include "client/game/MessageTable.h"
#include "client/iotm/IOFactory.h"
#include "client/iotm/IOThread.h"

// Every text LogText received since the last call, in order.
std::vector<std::string> TakeLogTexts();

// Standard output capture that may nest: only the outermost pair captures, and its end returns
// everything written in between; an inner end returns an empty text.
void BeginCapture();
std::string EndCapture();

// A connection whose GetClass creates game messages (the server list's entries).
class GameThread : public iotm::IOThread {
public:
    GameThread() : iotm::IOThread(false) {}
    iotm::IOMessage* GetClass(short id) override { return MessageTable::NewAny(id); }
    const char* GetClassName() override { return "GameThread"; }
};

// A factory that creates game messages, executes them as the base does and keeps the messages
// that survive (the forms) until it is destroyed.
class GameFactory : public iotm::IOFactory {
public:
    ~GameFactory() override;
    iotm::IOMessage* GetClass(short id) override { return MessageTable::NewAny(id); }
    std::vector<iotm::IOMessage*> m_kept;

protected:
    void Dispatch(iotm::IOThread* thread, iotm::IOMessage* message) override;
};
