/* Tarvel for C callers: every exported function that takes and returns plain C types (C89 and
   later; C++ callers may include it too, tarvel.h does). File names and commands are ANSI text:
   code page 932, as on a Japanese Windows; on POSIX file names reach the file system as UTF-8
   and both '\' and '/' separate folders.
   Codes: 0 automatic (detect), 1 Shift_JIS, 2 EUC-JP, 3 ISO-2022-JP, 4 UTF-16LE, 5 UTF-8. */
#pragma once

#include "tarvel/fetch.h"
#include "tarvel/result.h"
#include "tarvel/version.h"

/* Converts the file *inputName into *outputName, from the code *from into *to (arguments by
   reference, as Automation callers pass them). Result: the bytes written; with *to = 0 the
   detected code, nothing written; or on failure -1 a code outside 0 to 5 or a name missing,
   -2 the input cannot be opened, -3 it holds fewer than 2 bytes to detect, -4 and -5 it cannot be mapped,
   -6 the output cannot be created, -7 the conversion gave no result, -8 writing failed
   (TARVEL_FILE_* in tarvel/result.h; TarvelFileResultText names each). */
TARVEL_C_EXPORT int32_t TARVEL_API KconvFile(const char* const* inputName,
                                             const char* const* outputName, int32_t* to,
                                             int32_t* from);

/* Converts length bytes at source from the code from into the code to. On success *output
   receives a new buffer that the caller releases with KconvFree, and the result is its length
   in bytes, 0 for empty text; the length counts, as UTF-8 and UTF-16 text may hold zero
   bytes (codes 1 to 3 keep a NUL after the counted bytes). With to = 0 the source is only
   examined: the result is the detected code, 0 (undecided) to 5, and *output is null.
   Failure is a negative result, with *output null: TARVEL_FILE_BAD_ARGUMENT (-1) a code outside
   0 to 5, a null output, a negative length or a null source with a length;
   TARVEL_FILE_NO_CONVERSION (-7) the conversion gave no result (memory
   ran out, or the result would reach 2 GB). Damaged text is converted, never cut short: each
   invalid sequence becomes one replacement character. */
TARVEL_C_EXPORT int32_t TARVEL_API KconvBytes(const void* source, int32_t length, int32_t to,
                                              int32_t from, char** output);

/* Releases a buffer from KconvBytes; null is allowed. */
TARVEL_C_EXPORT void TARVEL_API KconvFree(char* buffer);
