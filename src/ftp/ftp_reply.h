// The rules that join FTP reply lines into one reply, apart from the socket that reads them.
#pragma once

#include <cstdint>

// The number the line's first three characters give as a decimal integer (0 when none).
int ReplyLineCode(const char* line);

// Takes line number lineNumber (1 for the first) into the reply's code; true when the reply goes
// on after it. After a time-out or a peer close (aborted) every line ends the reply as code 421.
bool TakeReplyLine(const char* line, int lineNumber, bool aborted, int32_t* replyCode);

// Appends line and CR LF to the reply text (respSize bytes) when they fit with its NUL.
void AddReplyText(char* resp, int respSize, const char* line);

// The class of a reply code, 0 when the code is not a valid one.
int ReplyClass(int32_t replyCode);

// The six numbers of a PASV reply's "(h1,h2,h3,h4,p1,p2)": false unless all six are there,
// each from 0 to 255.
bool ParsePasvNumbers(const char* resp, int numbers[6]);
