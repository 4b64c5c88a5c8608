// A Windows caller of tarvel.dll: it links nothing of the library, loads the DLL by name and finds
// each entry point by its plain name, as programs written against the DLL's documentation do, and
// passes its arguments by reference in the Automation manner.
#include <windows.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include "../support/peer_state.h"
#include "../support/temp_dir.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using KconvEntry = VARIANT(WINAPI*)(VARIANT* source, int32_t* to, int32_t* from);
using KconvFileEntry = int32_t(WINAPI*)(const char* const* inputName, const char* const* outputName, int32_t* to,
                                        int32_t* from);
// The progress functions as their callers write them: __stdcall, an ANSI name or a BSTR.
using AnsiProgress = int32_t(WINAPI*)(int32_t count, const char* name);
using BstrProgress = int32_t(WINAPI*)(int32_t count, BSTR name);
using D3evoEntry = int32_t(WINAPI*)(const char* command, AnsiProgress progress);
using W3getvEntry = int32_t(WINAPI*)(BSTR* command, BstrProgress* progress);

// Loads the DLL once per test suite and shares the handle among its tests. A failed load is
// reported by SetUp in each test, where the fatal assertion keeps the body from calling through a
// null pointer.
class TarvelDll : public testing::Test {
protected:
  static void SetUpTestSuite() { dll = LoadLibraryA("tarvel.dll"); }
  static void TearDownTestSuite() {
    if (dll != nullptr) FreeLibrary(dll);
    dll = nullptr;
  }
  void SetUp() override { ASSERT_NE(dll, nullptr) << "LoadLibraryA(\"tarvel.dll\") failed: " << GetLastError(); }

  // The entry point by its plain name, typed as the caller declares it.
  template <typename Entry>
  static Entry Find(const char* name) {
    // The step through void* avoids compiler warnings about casting between unrelated function
    // types. A missing export stays null, so each test checks the result before calling it.
    return reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
  }

  static HMODULE dll;
};

HMODULE TarvelDll::dll = nullptr;

// Copies a one-dimensional byte array out of a VARIANT. Failures come back as readable text, so a
// comparison shows what went wrong instead of crashing.
std::string Bytes(const VARIANT& v) {
  if (v.vt != (VT_ARRAY | VT_UI1)) return "<not a byte array>";
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(v.parray, 1, &lower);
  SafeArrayGetUBound(v.parray, 1, &upper);
  void* data = nullptr;
  if (SafeArrayAccessData(v.parray, &data) != S_OK) return "<no access>";
  // Bounds are inclusive: 0 to 3 gives 4 bytes, and an empty array with bounds 0 to -1 gives none.
  std::string bytes(static_cast<const char*>(data), static_cast<size_t>(upper - lower + 1));
  SafeArrayUnaccessData(v.parray);
  return bytes;
}

// In a 32-bit build a __stdcall export may carry a decorated name, such as _KconvFile@16 for four
// pointer-sized arguments. A caller asking for the plain name would then find nothing.
TEST_F(TarvelDll, ExportsEveryEntryPointByItsPlainName) {
  for (const char* name : {"Kconv", "KconvFile", "D3evo", "W3getv", "TarvelResultText", "TarvelFileResultText"}) {
    EXPECT_NE(GetProcAddress(dll, name), nullptr) << name;
  }
}

// Also exercises the calling convention: in a 32-bit process, a mismatch over who removes the
// argument would unbalance the stack.
TEST_F(TarvelDll, ResultTextsAreStdcallCallsOfTheirOwn) {
  using TextEntry = const char*(WINAPI*)(int32_t code);
  TextEntry fetchText = Find<TextEntry>("TarvelResultText");
  TextEntry fileText = Find<TextEntry>("TarvelFileResultText");
  ASSERT_NE(fetchText, nullptr);
  ASSERT_NE(fileText, nullptr);
  EXPECT_STREQ(fetchText(-10061), "connection refused");
  EXPECT_STREQ(fetchText(-404), "HTTP 404 Not Found");
  EXPECT_STREQ(fileText(-2), "the input file cannot be opened");
}

TEST_F(TarvelDll, KconvTurnsAStringIntoEucBytes) {
  KconvEntry kconv = Find<KconvEntry>("Kconv");
  ASSERT_NE(kconv, nullptr);
  const OLECHAR text[] = {0x65E5, 0x672C, 0};  // two kanji
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocString(text);
  int32_t to = 2, from = 1;
  VARIANT result = kconv(&source, &to, &from);
  // The two characters are 46 7C and 4B 5C in JIS. EUC sets the high bit of each byte, giving C6
  // FC and CB DC.
  EXPECT_EQ(Bytes(result), "\xC6\xFC\xCB\xDC");
  VariantClear(&result);
  // The caller's own variables are neither changed nor freed.
  EXPECT_EQ(source.vt, VT_BSTR);
  EXPECT_EQ(SysStringLen(source.bstrVal), 2u);
  EXPECT_EQ(to, 2);
  EXPECT_EQ(from, 1);
  VariantClear(&source);
}

// The source VARIANT points to another VARIANT that holds the array, so the DLL has to follow the
// reference. The same input is used twice: first to detect its code, then to convert it to a
// string.
TEST_F(TarvelDll, KconvReadsByteArraysThroughAVariantReference) {
  KconvEntry kconv = Find<KconvEntry>("Kconv");
  ASSERT_NE(kconv, nullptr);
  SAFEARRAYBOUND bound = {4, 0};
  VARIANT bytes;
  VariantInit(&bytes);
  bytes.vt = VT_ARRAY | VT_UI1;
  bytes.parray = SafeArrayCreate(VT_UI1, 1, &bound);
  ASSERT_NE(bytes.parray, nullptr);
  std::memcpy(bytes.parray->pvData, "\xC6\xFC\xCB\xDC", 4);
  VARIANT reference;
  VariantInit(&reference);
  reference.vt = VT_BYREF | VT_VARIANT;
  reference.pvarVal = &bytes;

  int32_t detect = 0, automatic = 0;
  VARIANT code = kconv(&reference, &detect, &automatic);
  EXPECT_EQ(code.vt, VT_I4);
  // The detected code, 2, is the same number that the next call passes as its source code.
  EXPECT_EQ(code.lVal, 2);  // EUC-JP

  int32_t toString = 4, fromEuc = 2;
  VARIANT text = kconv(&reference, &toString, &fromEuc);
  ASSERT_EQ(text.vt, VT_BSTR);
  ASSERT_EQ(SysStringLen(text.bstrVal), 2u);
  EXPECT_EQ(text.bstrVal[0], 0x65E5);
  EXPECT_EQ(text.bstrVal[1], 0x672C);
  // Only the string and the array own memory. The reference merely points to bytes, and the
  // detection result is a plain integer.
  VariantClear(&text);
  VariantClear(&bytes);
}

TEST_F(TarvelDll, KconvFileConvertsAFileAndNamesTheCodeOfOne) {
  KconvFileEntry kconvFile = Find<KconvFileEntry>("KconvFile");
  ASSERT_NE(kconvFile, nullptr);
  char folder[MAX_PATH] = {};
  ASSERT_GT(GetTempPathA(MAX_PATH, folder), 0u);
  std::string in = std::string(folder) + "tarvel-caller-in.txt";
  std::string out = std::string(folder) + "tarvel-caller-out.txt";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the DLL opens it.
  std::ofstream(in, std::ios::binary) << "\x93\xFA\x96\x7B\r\n";  // Shift_JIS
  const char* inName = in.c_str();
  const char* outName = out.c_str();

  int32_t toJis = 3, fromSjis = 1;
  int32_t written = kconvFile(&inName, &outName, &toJis, &fromSjis);
  std::ifstream result(out, std::ios::binary);
  std::string jis((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
  EXPECT_EQ(jis, "\x1B$BF|K\\\x1B(J\r\n");  // the library's dialect returns to JIS-Roman
  // The return value is the output size: two 3-byte escapes, 4 bytes of text and the line end make
  // 12.
  EXPECT_EQ(written, static_cast<int32_t>(jis.size()));

  int32_t detect = 0, automatic = 0;
  // The file just written serves as input, and detection returns 3, the number passed above as the
  // target code.
  EXPECT_EQ(kconvFile(&outName, &outName, &detect, &automatic), 3);
  DeleteFileA(in.c_str());
  DeleteFileA(out.c_str());
}

struct ProgressCall {
  int32_t count;
  std::string name;
};
// The progress functions receive no context argument, so they record into a global. The fetch
// fixture clears it before each test.
std::vector<ProgressCall> progressCalls;

int32_t WINAPI RecordAnsi(int32_t count, const char* name) {
  // The name is copied into a std::string, so the record does not depend on the DLL's buffer after
  // the call returns.
  progressCalls.push_back({count, name});
  return 0;
}

int32_t WINAPI RecordBstr(int32_t count, BSTR name) {
  // The first call only measures. The length comes from the BSTR itself, so no terminator is
  // counted or written into the result.
  int length = WideCharToMultiByte(CP_ACP, 0, name, static_cast<int>(SysStringLen(name)), nullptr, 0, nullptr, nullptr);
  std::string ansi(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, name, static_cast<int>(SysStringLen(name)), &ansi[0], length, nullptr, nullptr);
  progressCalls.push_back({count, ansi});
  return 0;
}

// A fetch from the tests' nginx into a folder of the test's own.
class TarvelDllFetch : public TarvelDll {
protected:
  // Reads the expected content straight from the server's root folder, so the fetched copy is
  // compared with the very file nginx serves.
  void SetUp() override {
    TarvelDll::SetUp();
    progressCalls.clear();
    port = PeerValue("nginx", "NGINX_PORT");
    ASSERT_FALSE(port.empty()) << "the nginx fixture is not running";
    std::ifstream page(PeerValue("nginx", "NGINX_ROOT") + "/page.html", std::ios::binary);
    expected.assign(std::istreambuf_iterator<char>(page), std::istreambuf_iterator<char>());
    ASSERT_FALSE(expected.empty());
    folder = dir.path();
    // The tests compare reported names with folder plus a backslash and the file name, so the
    // separators must be uniform.
    for (char& c : folder) c = c == '/' ? '\\' : c;
    command = "-t 5 -d " + folder + " -o caller.html http://127.0.0.1:" + port + "/page.html";
  }
  std::string Fetched() const {
    // A missing file reads as an empty string, which cannot equal expected because SetUp requires
    // that to have content.
    std::ifstream file(folder + "\\caller.html", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  TempDir dir;
  std::string port, expected, folder, command;
};

TEST_F(TarvelDllFetch, D3evoCallsAStdcallProgressFunctionWithTheAnsiName) {
  D3evoEntry d3evo = Find<D3evoEntry>("D3evo");
  ASSERT_NE(d3evo, nullptr);
  EXPECT_EQ(d3evo(command.c_str(), RecordAnsi), 1);
  EXPECT_EQ(Fetched(), expected);
  ASSERT_FALSE(progressCalls.empty());
  // The last progress call must report the whole file's size, along with the full output path
  // rather than the bare name given to -o.
  EXPECT_EQ(progressCalls.back().count, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(progressCalls.back().name, folder + "\\caller.html");
}

TEST_F(TarvelDllFetch, W3getvTakesABstrAndAProgressAddressByReference) {
  W3getvEntry w3getv = Find<W3getvEntry>("W3getv");
  ASSERT_NE(w3getv, nullptr);
  // A declared-function caller hands its string over as ANSI bytes in a BSTR.
  BSTR text = SysAllocStringByteLen(command.data(), static_cast<UINT>(command.size()));
  BstrProgress progress = RecordBstr;
  EXPECT_EQ(w3getv(&text, &progress), 1);
  EXPECT_EQ(Fetched(), expected);
  ASSERT_FALSE(progressCalls.empty());
  EXPECT_EQ(progressCalls.back().count, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(progressCalls.back().name, folder + "\\caller.html");
  EXPECT_EQ(progress, &RecordBstr);  // neither variable is changed
  EXPECT_EQ(SysStringByteLen(text), command.size());
  // The string still belongs to the caller after the call, so it is freed here.
  SysFreeString(text);
}

}  // namespace
