#pragma once

#include "platform/win32/common.h"

namespace win {

using ::CreateFileA;
using ::ReadFile;
using ::WriteFile;
using ::SetFilePointer;
using ::GetFileSize;
using ::CloseHandle;
using ::GetFileAttributesA;
using ::DeleteFileA;
using ::MoveFileA;
using ::MoveFileExA;
using ::CreateFileMappingA;
using ::MapViewOfFile;
using ::UnmapViewOfFile;

// The project's own: where downloads go when a job names no directory.
constexpr const char kDefaultDownloadDirectory[] = "c:\\temp";
// The separator the library puts between a folder and a name it joins.
constexpr const char kFolderSeparator[] = "\\";

}  // namespace win
