// The job log writer: whatever texts its callers hand it, each call makes exactly one line.
#include "common/job_log.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "../support/temp_dir.h"
#include "platform/win.h"

namespace {

// Binary mode keeps CR LF as two bytes, which the expected lines spell out.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What one WriteJobLog call leaves, without the time stamp.
std::string LoggedLine(const char* word, int32_t result, const char* tail, std::string url = "host/a") {
  TempDir dir;
  const std::string log = dir / "job.log";
  W3Job job{};
  // The job takes a writable pointer, so it points into the by-value parameter, which lives until
  // this function returns.
  job.url = &url[0];
  // Share mode 0 lets nobody else open the log, so the handle has to be closed before ReadFile.
  job.jobLogHandle = win::CreateFileA(log.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, job.jobLogHandle);
  WriteJobLog(job, word, result, tail);
  win::CloseHandle(job.jobLogHandle);
  std::string all = ReadFile(log);
  // The sample stamp only supplies its length: 10 for the date, 8 for the time and two blanks make
  // 20, with the literal's NUL taken off. A shorter log is returned whole, since substr would
  // throw for a start past the end.
  constexpr size_t kStamp = sizeof "2026/12/25 06:00:00 " - 1;
  return all.size() >= kStamp ? all.substr(kStamp) : all;
}

TEST(JobLog, ControlBytesInAnyTextAreWrittenAsEscapes) {
  struct Case {
    const char* name;
    const char* word;
    const char* tail;
    std::string url;
    std::string line;
  };
  const Case cases[] = {
      {"bare CR in the tail", "end", "x\r2099/01/01 00:00:00 end 1 forged", "host/a",
       "end -3 x\\x0D2099/01/01 00:00:00 end 1 forged\r\n"},
      {"LF, escape, bell and DEL", "end", "a\nb\x1B[2J\x07\x7F", "host/a", "end -3 a\\x0Ab\\x1B[2J\\x07\\x7F\r\n"},
      {"a tab is a control byte too", "end", "a\tb", "host/a", "end -3 a\\x09b\r\n"},
      {"control bytes in the URL", "start", "", "host/a\r\nb", "start http://host/a\\x0D\\x0Ab\r\n"},
      {"control bytes in the word", " skipped", " n\r", "host/", " skipped http://host/ n\\x0D\r\n"},
      // 0x81 0x0D is no character: its second byte is a control byte and is escaped as one.
      {"two-byte characters stay, a broken one loses nothing", "end", "\x93\xfa\x81\r", "host/a",
       "end -3 \x93\xfa\x81\\x0D\r\n"},
      {"backslashes stay as they are", "end", "c:\\temp\\x0D", "host/a", "end -3 c:\\temp\\x0D\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.line, LoggedLine(c.word, -3, c.tail, c.url));
  }
}

TEST(JobLog, NotesAreOneLineOfTheirOwn) {
  TempDir dir;
  const std::string log = dir / "job.log";
  W3Job job{};
  job.jobLogHandle = win::CreateFileA(log.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, job.jobLogHandle);
  WriteJobNote(job, "skipped list line 4: a\rb");
  win::CloseHandle(job.jobLogHandle);
  std::string all = ReadFile(log);
  // Guards the substr below; 20 is again the length of the time stamp with its final blank.
  ASSERT_GT(all.size(), 20u);
  EXPECT_EQ("skipped list line 4: a\\x0Db\r\n", all.substr(20));
  W3Job none{};
  WriteJobNote(none, "no log, no line");  // must not fail without a log
}

}  // namespace
