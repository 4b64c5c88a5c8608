// Directory listings of wildcard jobs: the file name of a listing line and the name pattern.
#pragma once

// Cuts the line's trailing line end, blanks and tabs and points at its last blank-separated field.
char* ListingName(char* line);

// 1 when name matches pattern, else 0. Only the first '*' is a wildcard: "*" matches everything,
// "a*b" a name that begins with a and ends with b; without '*' the pattern matches a name it
// begins with or that begins it.
int MatchName(const char* pattern, const char* name);
