/* Fetching documents by URL: one command string of options and a URL, or of options and a
   list file (-i) whose lines are such command strings. Results: positive on success (for a
   list the sum of its jobs' positive results), 0 when nothing was fetched, negative on failure
   (-101 bad command, -102 no download directory, -106 job log not creatable, -107 URL without
   "/", and the jobs' own negative results). Valid C (C89 and later) and C++. */
#pragma once

#include "tarvel_platform.h"
#include <stdint.h>

/* The caller's progress function: a byte count and the file name (ANSI text for D3evo, a BSTR
   valid during the call for W3getv); any result but 0 asks the job to stop. */
typedef int32_t(TARVEL_API* ProgressProc)(int32_t count, const void* name);

/* command: NUL-terminated ANSI text; progress may be null. */
TARVEL_C_EXPORT int32_t TARVEL_API D3evo(const char* command, ProgressProc progress);

/* *command: a BSTR holding the command as ANSI bytes (null: the empty command); *progress: the
   progress function or null (progress itself may be null). Neither variable is changed. */
TARVEL_C_EXPORT int32_t TARVEL_API W3getv(const BSTR* command, const ProgressProc* progress);
