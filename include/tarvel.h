// Tarvel: internet-client and Japanese text-conversion services, for C++ callers (C callers
// include tarvel/capi.h).
#pragma once

#include "tarvel/version.h"
#include "tarvel/capi.h"
#include "tarvel/fetch.h"
#include "tarvel/kconv.h"
#include "tarvel/result.h"
#include "tarvel/ycstr.h"
#include "tarvel/ysocket.h"
