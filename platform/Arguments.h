#pragma once
// The program's arguments as narrow strings, the form every file call of the program takes.
//
// On Windows those are in the ANSI code page, and a name with a character the code page
// cannot hold arrives with '?' in its place: a name of no file, or of another one. Such an
// argument that names an existing file (or a file in an existing folder) is replaced by its
// short name where the system keeps one the code page holds; any other is reported, so that
// the command can say so instead of failing to find the file. Elsewhere the arguments are
// the bytes given.
#include <string>
#include <vector>

namespace platform {

struct ProgramArguments {
  std::vector<std::string> values;  // argv[0] to argv[argc - 1], after the replacements
  std::vector<int> unheld;          // indexes of those the code page cannot hold
  // Each as the user gave it: UTF-8 on Windows (from the wide argument, never a short name),
  // the bytes elsewhere.
  std::vector<std::string> given;
};

// Also remembers the arguments for ArgumentAsGiven.
ProgramArguments ReadProgramArguments(int argc, char** argv);

// What the user gave for the argument whose value (after the replacements) is value; value
// itself when no argument had it. For records of what was done: the name as typed, not
// the short name the file calls were given.
std::string ArgumentAsGiven(const std::string& value);

// The number of the ANSI code page (Windows); 0 elsewhere.
unsigned AnsiCodePage();

}  // namespace platform
