// A caller outside the library: it sees only the public headers and links the shared library
// (libtarvel.so, or tarvel.dll through its import library), as a program written for Windows does.
#include <tarvel.h>

#include <cstdio>
#include <cstring>

namespace {

int failures = 0;

// Counts a failure and goes on, so one run reports each failed check; main turns the count into
// the exit code.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "consumer: %s failed\n", what);
    ++failures;
  }
}

void ConvertsAStringToEucBytes() {
  const OLECHAR text[] = {0x65E5, 0x672C, 0};  // two kanji
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocStringLen(text, 2);
  // Target code 2 is EUC-JP, in which the two kanji take two bytes each, 4 in all.
  int to = 2, from = 1;
  VARIANT result = Kconv(&source, &to, &from);
  Check(result.vt == (VT_ARRAY | VT_UI1), "Kconv result type");
  if (result.vt == (VT_ARRAY | VT_UI1)) {
    // Both bounds are inclusive: 0 and 3 mean 4 bytes. The starting values 0 and -1 mean none.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(result.parray, 1, &lower);
    SafeArrayGetUBound(result.parray, 1, &upper);
    void* data = nullptr;
    Check(SafeArrayAccessData(result.parray, &data) == S_OK, "SafeArrayAccessData");
    Check(upper - lower + 1 == 4 && std::memcmp(data, "\xC6\xFC\xCB\xDC", 4) == 0, "Kconv EUC-JP bytes");
    // Access locks the array, and VariantClear cannot destroy a locked one, so this must come
    // first.
    SafeArrayUnaccessData(result.parray);
  }
  VariantClear(&result);
  VariantClear(&source);
}

void BufferAndSocketClassesAreExported() {
  YCStr buffer;
  buffer.Add("abc", 3);
  Check(buffer.GetLength() == 3 && std::strcmp(buffer.GetBuffer(), "abc") == 0, "YCStr");
  YSocket socket;
  Check(socket.IsConnect() == 0, "YSocket::IsConnect on a new object");
}

void FetchFunctionsAreExported() {
  const char command[] = "-d tarvel-consumer-missing-folder http://127.0.0.1/";
  // The folder does not exist, so the call ends with -102 and no server has to listen.
  Check(D3evo(command, nullptr) == -102, "D3evo with a missing folder");
  // sizeof counts the terminator, which is left out because the BSTR gets its own.
  BSTR text = SysAllocStringByteLen(command, sizeof command - 1);
  ProgressProc none = nullptr;
  Check(W3getv(&text, &none) == -102, "W3getv with a missing folder");
  SysFreeString(text);
}

}  // namespace

int main() {
  ConvertsAStringToEucBytes();
  BufferAndSocketClassesAreExported();
  FetchFunctionsAreExported();
  std::printf("consumer: %s\n", failures == 0 ? "ok" : "FAILED");
  return failures == 0 ? 0 : 1;
}
