// SettingsFile: the persistence of the settings in a text file, "globals.dat" in the working
// directory for the process-wide instance, which reads the file over the defaults when constructed
// (static initialisation) and writes every setting back when destroyed (process exit).
#pragma once

#include <cstdio>

struct Settings;

class SettingsFile {
public:
    // Reads the file at path into settings; both must outlive this object, which writes them back.
    SettingsFile(Settings& settings, const char* path);
    ~SettingsFile();
    SettingsFile(const SettingsFile&) = delete;
    SettingsFile& operator=(const SettingsFile&) = delete;

    // Resets settings to the defaults, then reads the file at path over them. A missing or
    // unreadable file leaves the defaults, silently.
    static void Read(Settings& settings, const char* path);
    // Reads lines from an open file as the original text mode did: a CR directly before LF is
    // dropped, and a line longer than 199 characters is taken as several lines of 199.
    static void ReadStream(Settings& settings, FILE* file);
    // One line, its line end already removed: the key is the first word, the value the rest after
    // the blanks that follow it. Unknown keys (the empty one too) are reported on standard error.
    static void ApplyLine(Settings& settings, const char* line);
    // Replaces the file at path with the five settings lines. Failure is silent.
    static void Write(const Settings& settings, const char* path);

    static constexpr const char* kFileName = "globals.dat";
    // Longest piece of a line taken at once (a read into a 200-byte buffer).
    static constexpr int kChunkLength = 199;

private:
    Settings& m_settings;
    const char* m_path;
};

extern SettingsFile g_settingsFile;
