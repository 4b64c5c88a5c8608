// Library texts (ANSI, code page 932) as the program prints them.
#pragma once

#include <string>

// ansi in the program's own encoding, with every control character written as \xNN, so that a
// text from a server or a URL can never act on the terminal.
std::string TerminalText(const std::string& ansi);

// TerminalText cut from its front to at most columns terminal columns (a wide character takes
// two), with "..." where it was cut; *used gets the columns it takes.
std::string TerminalTextFitted(const std::string& ansi, int columns, int* used);

// Text in the program's own encoding (an argument as given) with its C0 controls and DEL written
// as \xNN, so that a message quoting it stays one line and never acts on the terminal.
std::string ControlsEscaped(const std::string& text);
