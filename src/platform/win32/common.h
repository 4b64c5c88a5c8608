// Windows: the seam re-exports the system's own services.
#pragma once

#include <winsock.h>
#include <windows.h>
#include <oleauto.h>
