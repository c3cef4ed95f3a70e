// Reading back a list that the -m writer wrote, line by line with the list's own reader, so that
// what is added behind an entry (a digest, an index) belongs to the local name a reader of the list
// will use.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// One line of the written list: its text without the LF, and for an entry the local name.
struct WrittenLine {
    std::string text;
    bool entry;
    std::string name;
};

// Reads text (a list as the -m writer writes it) into *lines; with dropTrailer the trailer lines of
// a signed list (SignedList_IsTrailerLine) are left out. Answers 0, or -1 when it does not read
// (which the writer's own output never should), after the reader's report on err.
int WrittenList_Read(const std::string& text, FILE* err, bool dropTrailer, std::vector<WrittenLine>* lines);
