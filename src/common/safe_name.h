// Names from the network or a URL that become local file names.
#pragma once

// True when name is one file-name component that stays in its directory: not empty, not "." or
// "..", no '/', '\', ':' or control byte, no reserved device name (CON, NUL, COM1, ... with or
// without an extension), not ending in a dot or a blank.
bool IsSafeFileComponent(const char* name);
