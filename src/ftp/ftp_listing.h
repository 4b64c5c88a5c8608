// Directory listings of wildcard jobs: the file name of a listing line and the name pattern.
#pragma once

// Cuts the line's trailing line end, blanks and tabs and points at its file name: the rest of the
// line after the fixed fields of a Unix long listing (permissions, links, owner, group, size, and
// the date ending in a time or a year) or of the DOS form (date, time, "<DIR>" or size), so that
// a name may hold blanks; for a line of neither form, its last blank-separated field.
char* ListingName(char* line);

// 1 when name matches pattern, else 0. Only the first '*' is a wildcard: "*" matches everything,
// "a*b" a name that begins with a and ends with b, "a*" one that begins with a; without '*' the
// pattern matches only the name that equals it.
int MatchName(const char* pattern, const char* name);
