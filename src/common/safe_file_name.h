// A test of names taken from a URL or a server before they become local file names.
#pragma once

// True when name is one plain file-name component that stays inside the folder it is put in:
// not empty, not "." or "..", no "/", "\" (outside Shift_JIS pairs), ":" or control bytes,
// no device name of Windows (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9, with or without an
// extension) and no final dot or blank. The Windows rules hold on every target, so a job
// that runs on one system runs the same on the other.
bool IsSafeFileComponent(const char* name);
