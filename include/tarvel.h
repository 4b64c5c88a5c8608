// Tarvel: internet-client and Japanese text-conversion services.
#pragma once

#include "tarvel/fetch.h"
#include "tarvel/kconv.h"
#include "tarvel/result.h"
#include "tarvel/ycstr.h"
#include "tarvel/ysocket.h"
