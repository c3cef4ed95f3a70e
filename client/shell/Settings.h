// Settings: the five process-wide client settings that persist in globals.dat (SettingsFile reads
// and writes them). Defined in Globals.cpp, before the settings file, so they exist first and last.
#pragma once

#include <string>

struct Settings {
    std::string m_host = "localhost"; // game server host name
    int m_port = 2056;                // game server port
    double m_zx = -0.852693;          // view centre x (Left and Right keys)
    double m_zy = 0.353394;           // view centre y (Up and Down keys)
    double m_scale = 0.000596;        // step of the arrow keys (Home and End)
};

extern Settings g_settings;
