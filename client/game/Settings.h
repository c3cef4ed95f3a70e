// Settings: the five client settings that persist in globals.dat (the shell's SettingsFile reads
// and writes them): the game server to connect to and the view.
#pragma once

#include <string>

struct Settings {
    std::string m_host = "localhost"; // game server host name
    int m_port = 2056;                // game server port
    double m_zx = -0.852693;          // view centre x (Left and Right keys)
    double m_zy = 0.353394;           // view centre y (Up and Down keys)
    double m_scale = 0.000596;        // step of the arrow keys (Home and End)
};
