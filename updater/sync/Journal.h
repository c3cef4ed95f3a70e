// The journal of an atomic update: the steps that put a staged version in place (renames of staged
// files, removals of obsolete files and directories, mode changes), in the order they are carried
// out, and its text form in the staging area ("..pakfetch/journal"). It is written and flushed once
// every file of the version is staged, before the first step, and removed once every step is done;
// a run that finds one finishes it first. Since the journal is a file in the user's tree, reading it
// trusts nothing: a torn journal (its checksum does not match) is recognised, and a journal whose
// steps leave the tree or name anything but the staging area's own files as their sources is
// refused.
//
// The text: the line "#pakfetch journal 1", one line per step, then "#end " and the SHA-256 (64
// lower-case hexadecimal digits) of every byte before that line. A step is its letter, a blank and
// its fields separated by blanks: "R STAGED TARGET" (rename the staging area's file STAGED to
// TARGET), "F TARGET" (remove a file), "D TARGET" (remove an empty directory), "M MODE TARGET"
// (octal permission bits). Targets are relative to the directory the staging area is in; in them
// every byte below 0x21, '%' and every byte from 0x7f on stands as '%' and two upper-case
// hexadecimal digits.
#pragma once

#include <string>
#include <vector>

struct Staging;

enum JournalStepKind {
    JournalRename = 'R',
    JournalRemoveFile = 'F',
    JournalRemoveDir = 'D',
    JournalMode = 'M',
};

struct JournalStep {
    JournalStepKind kind;
    std::string staged; // JournalRename: the file's name in the staging area
    std::string target; // the path the step acts on
    int mode;           // JournalMode: the permission bits
};

struct Journal {
    std::vector<JournalStep> steps;
};

// What reading the journal found.
enum JournalFound {
    JournalAbsent,  // there is none
    JournalTorn,    // one that was never written whole: no step of it was carried out
    JournalRefused, // one that must not be followed (why says why)
    JournalReady,   // one whose steps are to be finished
};

// The journal's path below the staging area (its directory and "journal"), or below the staging
// directory dir (ending with '/').
std::string Journal_Path(const Staging* staging);
std::string Journal_PathIn(const char* dir);

// The journal's text.
std::string Journal_Text(const Journal* journal);

// Reads text into journal. Answers JournalReady; JournalTorn when its last line is not the end line
// or its checksum does not match (a journal never written whole); JournalRefused (why: which rule a
// line breaks) when a journal written whole holds a line of no known form or a step that must not
// be followed.
JournalFound Journal_Parse(const std::string& text, Journal* journal, std::string* why);

// Why target may not be a step's target (absolute, empty, a component empty, "." or holding "..",
// as a packing list's names may not), or null when it may.
const char* Journal_TargetRefusal(const std::string& target);

// Writes the journal (replacing one that stands there) and puts it and its name on the disk.
// Answers 0 or -1.
int Journal_Write(const Staging* staging, const Journal* journal);

// Reads the journal of the staging area (Journal_Parse). A journal that is no regular file of this
// process's user with one link, or a staging area that is no real directory, is refused.
JournalFound Journal_Read(const Staging* staging, Journal* journal, std::string* why);

// Removes the journal and puts its removal on the disk. Answers 0 or -1.
int Journal_Remove(const Staging* staging);
