// Helpers for the packing-list tests: streams that capture what is written to them, a list record that
// reports into them and never ends the process, and the ways of feeding a list text (whole, one byte
// at a time, split at one offset).
#pragma once

#include "updater/packlist/PackingList.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// A FILE* whose output can be read back.
class CapturedStream {
public:
    CapturedStream() { m_file = open_memstream(&m_buffer, &m_size); }
    ~CapturedStream()
    {
        fclose(m_file);
        free(m_buffer);
    }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    FILE* Get() const { return m_file; }
    std::string Text()
    {
        fflush(m_file);
        return std::string(m_buffer, m_size);
    }

private:
    FILE* m_file = nullptr;
    char* m_buffer = nullptr;
    size_t m_size = 0;
};

// A directory of its own, made current while the object lives, for the tests of the writers, which
// name files relative to the current directory. Removed with what it holds at the end.
class ScratchCurrentDirectory {
public:
    // pattern: a mkdtemp pattern such as "/tmp/packlist-writer-XXXXXX".
    explicit ScratchCurrentDirectory(const std::string& pattern)
    {
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        if (mkdtemp(path.data()) == nullptr) {
            abort();
        }
        m_dir = path.data();
        m_oldDir = std::filesystem::current_path();
        std::filesystem::current_path(m_dir);
    }
    ~ScratchCurrentDirectory()
    {
        std::filesystem::current_path(m_oldDir);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    ScratchCurrentDirectory(const ScratchCurrentDirectory&) = delete;
    ScratchCurrentDirectory& operator=(const ScratchCurrentDirectory&) = delete;

private:
    std::string m_dir;
    std::filesystem::path m_oldDir;
};

// A list whose reporter writes into captured streams.
struct TestList {
    CapturedStream out;
    CapturedStream err;
    Reporter reporter;
    PackingList list;

    explicit TestList(int statusLines = 0)
    {
        Reporter_Init(&reporter, statusLines, 0);
        reporter.out = out.Get();
        reporter.err = err.Get();
        PackingList_Init(&list, &reporter);
    }
    ~TestList() { PackingList_Free(&list); }
    TestList(const TestList&) = delete;
    TestList& operator=(const TestList&) = delete;
};

// How a list text reaches PackingList_Append: whole, one byte per block, or in two blocks cut at
// offset (offset 0 and the full length give one block).
struct Feed {
    enum Kind { Whole, ByteByByte, Split } kind;
    size_t offset;
    std::string Name() const
    {
        if (kind == Whole) {
            return "whole";
        }
        if (kind == ByteByByte) {
            return "byte by byte";
        }
        return "split at " + std::to_string(offset);
    }
};

// Every feed for a text of the given length: whole, byte by byte, and split at every offset.
inline std::vector<Feed> AllFeeds(size_t length)
{
    std::vector<Feed> feeds = {{Feed::Whole, 0}, {Feed::ByteByByte, 0}};
    for (size_t offset = 1; offset < length; ++offset) {
        feeds.push_back({Feed::Split, offset});
    }
    return feeds;
}

// Appends the text as the feed says. Answers false when an append was refused.
inline bool Load(PackingList* list, const std::string& text, const Feed& feed)
{
    std::vector<std::string> blocks;
    if (feed.kind == Feed::Whole) {
        blocks.push_back(text);
    } else if (feed.kind == Feed::ByteByByte) {
        for (char c : text) {
            blocks.push_back(std::string(1, c));
        }
    } else {
        blocks.push_back(text.substr(0, feed.offset));
        blocks.push_back(text.substr(feed.offset));
    }
    for (const std::string& block : blocks) {
        if (block.empty()) {
            continue;
        }
        if (PackingList_Append(list, block.data(), static_cast<int>(block.size())) != 0) {
            return false;
        }
    }
    return true;
}

// The line at line up to (not including) its LF or the end of the list.
inline std::string LineText(const PackingList& list, const char* line)
{
    const char* end = list.text + list.length;
    const char* p = line;
    while (p < end && *p != '\n') {
        ++p;
    }
    return std::string(line, static_cast<size_t>(p - line));
}
