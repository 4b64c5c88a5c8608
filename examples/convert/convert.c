/* Converts a file's Japanese text into another code in memory and writes it to standard output:
     convert CODE FILE        CODE: sjis, euc, jis, ucs2 or utf8; the file's code is detected
   Built with pkg-config:
     cc $(pkg-config --cflags tarvel) convert.c -o convert $(pkg-config --libs tarvel) */
#include <tarvel/capi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int CodeNumber(const char* name) {
  static const char* const kNames[] = {"sjis", "euc", "jis", "ucs2", "utf8"};
  int code;
  for (code = 1; code <= 5; ++code) {
    if (strcmp(name, kNames[code - 1]) == 0) return code;
  }
  return -1;
}

/* The whole file in a new buffer, its length in *length; null when it cannot be read. */
static char* ReadWhole(const char* name, long* length) {
  char* bytes = NULL;
  FILE* file = fopen(name, "rb");
  if (file == NULL) return NULL;
  if (fseek(file, 0, SEEK_END) == 0 && (*length = ftell(file)) >= 0 && fseek(file, 0, SEEK_SET) == 0) {
    bytes = (char*)malloc((size_t)*length + 1);
    if (bytes != NULL && fread(bytes, 1, (size_t)*length, file) != (size_t)*length) {
      free(bytes);
      bytes = NULL;
    }
  }
  fclose(file);
  return bytes;
}

int main(int argc, char** argv) {
  long length = 0;
  char* text;
  char* converted = NULL;
  int32_t from, result;
  int to = argc == 3 ? CodeNumber(argv[1]) : -1;
  if (to < 0) {
    fprintf(stderr, "usage: convert sjis|euc|jis|ucs2|utf8 FILE\n");
    return 2;
  }
  text = ReadWhole(argv[2], &length);
  if (text == NULL || length > 0x7FFFFFFF) {
    fprintf(stderr, "convert: cannot read %s\n", argv[2]);
    free(text);
    return 1;
  }
  /* Target 0 only detects: 1 Shift_JIS, 2 EUC-JP, 3 ISO-2022-JP, 4 UTF-16, 5 UTF-8, 0 undecided. */
  from = KconvBytes(text, (int32_t)length, 0, 0, &converted);
  fprintf(stderr, "convert: %s is in code %d\n", argv[2], (int)from);
  result = KconvBytes(text, (int32_t)length, to, from, &converted);
  free(text);
  /* A negative result is a failure; 0 is empty text, which is no failure. */
  if (result < 0) {
    fprintf(stderr, "convert: the conversion failed (%d)\n", (int)result);
    return 1;
  }
  fwrite(converted, 1, (size_t)result, stdout);
  KconvFree(converted);
  return 0;
}
