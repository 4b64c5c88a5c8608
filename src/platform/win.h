// The platform seam. The subsystems call operating-system services by their Win32 names
// through namespace win; on Windows that is the real API, on POSIX the project's own.
// Types and constants keep their global Win32 names on both targets.
#pragma once

#if defined(_WIN32)
#include "platform/win32/files.h"
#include "platform/win32/system.h"
#include "platform/win32/codepage.h"
#include "platform/win32/oleauto.h"
#include "platform/win32/windows.h"
#include "platform/win32/winsock.h"
#include "platform/win32/security.h"
#include "platform/win32/console.h"
#else
#include "platform/posix/files.h"
#include "platform/posix/system.h"
#include "platform/posix/codepage.h"
#include "platform/posix/oleauto.h"
#include "platform/posix/windows.h"
#include "platform/posix/winsock.h"
#include "platform/posix/modules.h"
#include "platform/posix/security.h"
#include "platform/posix/console.h"
#endif
