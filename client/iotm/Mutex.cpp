// Mutex: one SDL mutex. Creation and lock failures are ignored, as the callers expect.
#include "client/iotm/Mutex.h"

#include <SDL.h>

Mutex::Mutex() : m_mutex(SDL_CreateMutex())
{
}

Mutex::~Mutex()
{
    if (m_mutex != nullptr) {
        SDL_DestroyMutex(m_mutex);
    }
}

void Mutex::Lock()
{
    if (m_mutex != nullptr) {
        SDL_mutexP(m_mutex);
    }
}

void Mutex::Unlock()
{
    if (m_mutex != nullptr) {
        SDL_mutexV(m_mutex);
    }
}
