// What quillhost needs of the system, one body per platform: the arguments
// as UTF-8, text written to a console, files opened by UTF-8 names, the
// plug-in beside the command, terminals and their colours.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quillhost {

// The command's arguments (without its name) as UTF-8.
std::vector<std::string> CommandArguments(int argc, char** argv);

// Standard streams as bytes (no CR LF translation). The console's code
// pages are left as they are: Write puts text on a console as UTF-16.
void SetUpConsole();

// Writes UTF-8 text to a stream. At a Windows console it goes out as UTF-16
// (WriteConsoleW), so every letter shows whatever the console's code pages
// are; to pipes, files and terminals elsewhere the bytes as they are, and
// the stream flushed unless `flush` is false. Text with letters beyond
// ASCII goes through here, never fputs. False when not all of it went out.
bool Write(std::FILE* stream, std::string_view utf8, bool flush = true);

// An unnamed temporary file holding `bytes`, open for reading from its
// start and gone once closed; nullptr when none can be made.
std::FILE* BytesAsFile(std::string_view bytes);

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

// The path that --library loads: a bare file name (no folder in it) is the
// file in the current folder, never one found along the loader's search
// path. On Windows every relative path becomes a full one, since the loader
// searches the command's own folder first for any relative path; elsewhere
// a bare name gets "./" and other paths stay as they are.
std::string LibraryPath(const std::string& given);

// Names of the project's documents as the release zip names them
// (methods.md is methods.txt there), and the command as quillhost.exe, in
// quillhost.exe's help pages; as they are elsewhere.
std::string AsShipped(std::string text);

bool IsTerminal(std::FILE* f);

// Colours follow the usual rules: only for a terminal, never with NO_COLOR
// set (to anything but empty) or on a dumb terminal.
bool ColourFor(std::FILE* stream);

}  // namespace quillhost
