// The system the tests run on, as far as a test needs to know it: natively on POSIX, never Wine.
#pragma once

inline const char* WineVersion() { return nullptr; }
