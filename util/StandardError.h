#pragma once
#include <cstddef>

// What the library writes to standard error (the logging set-up's report of a missing
// configuration file, the log lines of the levels that ask for standard error) goes to descriptor
// 2 only while that descriptor is a standard error: a program that closed it and then opened a
// file of its own, which took the lowest free number, 2, must not find the library's lines in
// its data.
//
// Descriptor 2 counts as standard error when it is open for writing, passes an exec (a standard
// error is handed from program to program; a descriptor opened close-on-exec is one the program
// opened for itself), and is not a regular file opened for reading as well (a program's data: a
// shell or a service manager opens a file it makes standard error for writing only). Terminals,
// pipes, sockets and character devices opened for writing qualify.
namespace tokenlog {

bool StandardErrorTakesLines();

// Writes `length` bytes to standard error when it takes lines; otherwise drops them. Never throws.
void WriteToStandardError(const char* text, size_t length) noexcept;

}  // namespace tokenlog
