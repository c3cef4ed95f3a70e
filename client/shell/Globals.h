// The client's process-wide settings. Defined in Globals.cpp, before the settings file, so they
// exist first and last; the options dialog is handed them by the main window.
#pragma once

#include "client/game/Settings.h"

extern Settings g_settings;
