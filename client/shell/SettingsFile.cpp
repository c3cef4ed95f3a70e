// SettingsFile: reads globals.dat over the default settings and writes all five settings back.
// Unknown keys are reported and otherwise ignored; nothing else about the file is ever fatal.
#include "client/shell/SettingsFile.h"

#include "client/shell/Globals.h"

#include <cstdlib>
#include <cstring>

namespace {

// One character as the original platform's text mode delivered it: CR LF arrives as LF alone;
// any other CR stays.
int GetTextChar(FILE* file)
{
    int c = std::getc(file);
    if (c != '\r') {
        return c;
    }
    int next = std::getc(file);
    if (next == '\n') {
        return '\n';
    }
    if (next != EOF) {
        std::ungetc(next, file);
    }
    return c;
}

// The next piece of a line, as a read into a 200-byte buffer gives it: up to and including the
// line end, or kChunkLength characters, or what is left before the end of the file. Returns the
// number of characters stored (0 at the end of the file); buffer is terminated.
int ReadChunk(FILE* file, char (&buffer)[SettingsFile::kChunkLength + 1])
{
    int length = 0;
    while (length < SettingsFile::kChunkLength) {
        int c = GetTextChar(file);
        if (c == EOF) {
            break;
        }
        buffer[length++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    buffer[length] = '\0';
    return length;
}

bool IsKeyBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsValueBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

SettingsFile::SettingsFile(Settings& settings, const char* path) : m_settings(settings), m_path(path)
{
    Read(m_settings, m_path);
}

// For the process-wide instance this runs at process exit, after SDL's exit handler.
SettingsFile::~SettingsFile()
{
    Write(m_settings, m_path);
}

void SettingsFile::Read(Settings& settings, const char* path)
{
    settings = Settings();
    FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        return;
    }
    ReadStream(settings, file);
    std::fclose(file);
}

void SettingsFile::ReadStream(Settings& settings, FILE* file)
{
    char buffer[kChunkLength + 1];
    int length = ReadChunk(file, buffer);
    while (length > 0) {
        if (buffer[length - 1] == '\n') {
            buffer[length - 1] = '\0';
        }
        ApplyLine(settings, buffer);
        length = ReadChunk(file, buffer);
    }
}

void SettingsFile::ApplyLine(Settings& settings, const char* line)
{
    const char* keyStart = line;
    while (*keyStart != '\0' && IsKeyBlank(*keyStart)) {
        ++keyStart;
    }
    const char* keyEnd = keyStart;
    while (*keyEnd != '\0' && !IsKeyBlank(*keyEnd)) {
        ++keyEnd;
    }
    const char* value = keyEnd;
    while (*value != '\0' && IsValueBlank(*value)) {
        ++value;
    }

    std::string key(keyStart, keyEnd);
    if (key == "host") {
        settings.m_host = value;
    } else if (key == "port") {
        // atoi as the C library computes it: the leading number (0 when there is none) narrowed to int.
        settings.m_port = static_cast<int>(std::strtol(value, nullptr, 10));
    } else if (key == "zx") {
        settings.m_zx = std::strtod(value, nullptr);
    } else if (key == "zy") {
        settings.m_zy = std::strtod(value, nullptr);
    } else if (key == "scale") {
        settings.m_scale = std::strtod(value, nullptr);
    } else {
        std::fprintf(stderr, "Unknown key '%s'\n", key.c_str());
    }
}

// Replaces the file, so lines with other keys are not kept.
void SettingsFile::Write(const Settings& settings, const char* path)
{
    FILE* file = std::fopen(path, "w");
    if (file == nullptr) {
        return;
    }
    std::fprintf(file, "host %s\n", settings.m_host.c_str());
    std::fprintf(file, "port %d\n", settings.m_port);
    std::fprintf(file, "zx %f\n", settings.m_zx);
    std::fprintf(file, "zy %f\n", settings.m_zy);
    std::fprintf(file, "scale %f\n", settings.m_scale);
    std::fclose(file);
}
