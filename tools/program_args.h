// The program's arguments as the library's ANSI text (code page 932).
#pragma once

#include <string>

// Converts one program argument from the locale's encoding into the library's ANSI text.
// False, with a message for the user that names the argument, when code page 932 cannot hold
// it or, for a file name, when it holds "\" (which the library reads as a folder separator).
bool ArgumentToAnsi(const char* argument, bool isFileName, std::string* ansi, std::string* message);
