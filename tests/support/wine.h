// Where Wine's own implementation of a service falls short of Windows, the one test that needs
// the Windows behaviour is skipped under Wine, with the reason printed.
#pragma once

#include <gtest/gtest.h>

#include "host_system.h"

#define SKIP_UNDER_WINE(reason)                                    \
  do {                                                             \
    if (WineVersion() != nullptr) {                                \
      GTEST_SKIP() << "under Wine " << WineVersion() << ": " << reason; \
    }                                                              \
  } while (0)
