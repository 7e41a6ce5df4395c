// What quillhost needs of the system, one body per platform: the arguments
// as UTF-8, files opened by UTF-8 names, the plug-in beside the command,
// terminals and their colours.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quillhost {

// The command's arguments (without its name) as UTF-8.
std::vector<std::string> CommandArguments(int argc, char** argv);

// Standard streams as bytes (no CR LF translation), the console in UTF-8.
void SetUpConsole();

// Opens a UTF-8 name for reading bytes; nullptr with errno set.
std::FILE* OpenForReading(const std::string& path);

// Opens a name for dump without waiting on it: a FIFO or a device is
// refused with what it is before any read could block. nullptr with *why.
std::FILE* OpenDataFile(const std::string& path, std::string* why);

// A file the plug-in's own calls opened (persist/data_file_platform.h: a
// descriptor, or a HANDLE) as a stream for reading bytes, which owns it
// from then on; nullptr (the handle closed) when that fails.
std::FILE* FileOfHandle(intptr_t handle);

// Whether an open file is a regular file (not a pipe, a device, a console),
// and the length of a regular one.
bool IsRegular(std::FILE* f);
uint64_t LengthOf(std::FILE* f);

// The plug-in file beside the running command (Quillbank.so, Quillbank.x32).
std::string DefaultLibrary();

// A bare file name (no folder in it) as a path in the current folder, so
// that the system's loader looks there and not along its search path; any
// other path as it is.
std::string InCurrentFolder(const std::string& name);

bool IsTerminal(std::FILE* f);

// Colours follow the usual rules: only for a terminal, never with NO_COLOR
// set (to anything but empty) or on a dumb terminal.
bool ColourFor(std::FILE* stream);

}  // namespace quillhost
