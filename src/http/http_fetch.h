// One HTTP/1.0 exchange for an http:// or https:// fetch job.
#pragma once

#include "common/w3job.h"
#include <cstdint>

// 1 on success, 0 when the header held no status line, otherwise the job's negative result.
int32_t HttpFetch(W3Job& job);
