/* A C caller outside the library: it includes only tarvel/capi.h and calls every function the
   header declares, and the string functions W3getv's callers need. Built as C89 (C99 for
   Windows, whose headers need it), with warnings as errors. */
#include <tarvel/capi.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void Check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "c_consumer: %s failed\n", what);
    ++failures;
  }
}

/* "Nihon" in Shift_JIS, EUC-JP and UTF-8. */
static const char kSjis[] = "\x93\xfa\x96\x7b";
static const char kEuc[] = "\xc6\xfc\xcb\xdc";
static const char kUtf8[] = "\xe6\x97\xa5\xe6\x9c\xac";

static void BytesConvert(void) {
  char* output = NULL;
  int32_t length = KconvBytes(kSjis, 4, 5, 1, &output);
  Check(length == 6 && output != NULL && memcmp(output, kUtf8, 6) == 0, "KconvBytes Shift_JIS to UTF-8");
  KconvFree(output);
  length = KconvBytes(kUtf8, 6, 2, 5, &output);
  Check(length == 4 && output != NULL && memcmp(output, kEuc, 4) == 0, "KconvBytes UTF-8 to EUC-JP");
  KconvFree(output);
}

static void BytesDetect(void) {
  char* output = (char*)kSjis;
  Check(KconvBytes(kEuc, 4, 0, 0, &output) == 2 && output == NULL, "KconvBytes detects EUC-JP");
}

/* Empty text is a success with a buffer of its own; a failure is a negative result and no buffer. */
static void EmptyTextIsNoFailure(void) {
  static const char kMarkAlone[] = "\xef\xbb\xbf";
  char* output = NULL;
  Check(KconvBytes(NULL, 0, 5, 1, &output) == 0 && output != NULL, "KconvBytes of no bytes");
  KconvFree(output);
  output = NULL;
  /* A byte-order mark is dropped on the way into Shift_JIS: a mark alone is empty text. */
  Check(KconvBytes(kMarkAlone, 3, 1, 5, &output) == 0 && output != NULL && output[0] == '\0',
        "KconvBytes of a UTF-8 mark alone");
  KconvFree(output);
}

static void FailuresAreNegative(void) {
  char* output = (char*)kSjis;
  Check(KconvBytes(kSjis, 4, 6, 1, &output) == TARVEL_FILE_BAD_ARGUMENT && output == NULL,
        "KconvBytes with target code 6");
  output = (char*)kSjis;
  Check(KconvBytes(kSjis, 4, 1, -1, &output) == -1 && output == NULL, "KconvBytes with source code -1");
  output = (char*)kSjis;
  Check(KconvBytes(kSjis, -1, 5, 1, &output) == -1 && output == NULL, "KconvBytes with a negative length");
  output = (char*)kSjis;
  Check(KconvBytes(NULL, 4, 5, 1, &output) == -1 && output == NULL, "KconvBytes with a null source");
  Check(KconvBytes(kSjis, 4, 5, 1, NULL) == -1, "KconvBytes with a null output");
  KconvFree(NULL);
}

static void FilesConvert(void) {
  const char* input = "c_consumer_input.txt";
  const char* output = "c_consumer_output.txt";
  const char* missing = "c_consumer_missing.txt";
  int32_t to = 2, from = 0;
  char written[8];
  size_t count = 0;
  FILE* file = fopen(input, "wb");
  Check(file != NULL && fwrite(kSjis, 1, 4, file) == 4 && fclose(file) == 0, "writing the input file");
  Check(KconvFile(&input, &output, &to, &from) == 4, "KconvFile Shift_JIS to EUC-JP");
  file = fopen(output, "rb");
  if (file != NULL) {
    count = fread(written, 1, sizeof written, file);
    fclose(file);
  }
  Check(count == 4 && memcmp(written, kEuc, 4) == 0, "KconvFile's output");
  Check(KconvFile(&missing, &output, &to, &from) == -2, "KconvFile with a missing input");
  remove(input);
  remove(output);
}

static void FetchReportsAMissingFolder(void) {
  static const char kCommand[] = "-d tarvel-c-consumer-missing-folder http://127.0.0.1/";
  BSTR command = SysAllocStringByteLen(kCommand, (UINT)(sizeof kCommand - 1));
  ProgressProc none = NULL;
  Check(D3evo(kCommand, NULL) == -102, "D3evo with a missing folder");
  Check(command != NULL && SysStringByteLen(command) == sizeof kCommand - 1, "SysAllocStringByteLen");
  Check(W3getv((const BSTR*)&command, &none) == -102, "W3getv with a missing folder");
  SysFreeString(command);
}

static void StringsAreMade(void) {
  static const OLECHAR kText[] = {0x65E5, 0x672C, 0};
  BSTR whole = SysAllocString(kText);
  BSTR counted = SysAllocStringLen(kText, 1);
  Check(whole != NULL && SysStringLen(whole) == 2 && whole[2] == 0, "SysAllocString");
  Check(counted != NULL && SysStringLen(counted) == 1 && counted[0] == 0x65E5, "SysAllocStringLen");
  SysFreeString(whole);
  SysFreeString(counted);
}

/* Every result has a text, which a caller can show as it is. */
static void ResultsHaveTexts(void) {
  Check(strlen(TarvelResultText(TARVEL_NO_DIRECTORY)) > 0 &&
            strcmp(TarvelResultText(TARVEL_NO_DIRECTORY), TarvelResultText(TARVEL_BAD_COMMAND)) != 0,
        "TarvelResultText");
  Check(strlen(TarvelFileResultText(TARVEL_FILE_NO_CONVERSION)) > 0 &&
            strcmp(TarvelFileResultText(TARVEL_FILE_NO_CONVERSION), TarvelFileResultText(TARVEL_FILE_BAD_ARGUMENT)) != 0,
        "TarvelFileResultText");
}

int main(void) {
  Check(strcmp(TARVEL_VERSION_STRING, "") != 0 && TARVEL_VERSION_NUMBER > 0, "the version");
  BytesConvert();
  BytesDetect();
  EmptyTextIsNoFailure();
  FailuresAreNegative();
  FilesConvert();
  FetchReportsAMissingFolder();
  StringsAreMade();
  ResultsHaveTexts();
  printf("c_consumer %s: %s\n", TARVEL_VERSION_STRING, failures == 0 ? "ok" : "FAILED");
  return failures == 0 ? 0 : 1;
}
