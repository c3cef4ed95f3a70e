// TempDir: a fresh directory under /tmp for one test, removed with its files afterwards.
#pragma once

#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    void Write(const std::string& name, const std::string& content) const;
    // The file's bytes; found is false when it cannot be read.
    std::string Read(const std::string& name, bool* found = nullptr) const;

private:
    std::string m_path;
};

// The font the client tests give the client as its font.ttf (Debian's DejaVu Sans).
inline const char* const kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The whole file at path; empty when it cannot be read.
std::string ReadFile(const std::string& path);
