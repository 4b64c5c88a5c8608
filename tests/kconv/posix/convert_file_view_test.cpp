// A view of the input that the system refuses, made by the fault seam: detection and conversion
// read a file a view at a time, and whichever view fails, the result says so (-5), an older
// output stays as it was and nothing is left beside it.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "kconv/convert_file.h"
#include "platform/posix/fault_seam.h"
#include "../kconv_files.h"

namespace {

constexpr uint64_t kView = 64 << 10;

TEST(ConvertFileFailures, AnyRefusedViewIsReported) {
  ScratchFolder folder;
  std::string in = folder / "in.txt";
  std::string out = folder / "out.txt";
  Bytes text;
  while (text.size() < 4 * kView) text += "abc \x88\x9F\x88\xA0\r\n";  // Shift_JIS over five views
  WriteWholeFile(in, text);
  WriteWholeFile(out, "old");
  const struct {
    CharCode from, to;
  } calls[] = {{kCodeAuto, kCodeAuto}, {kCodeAuto, kCodeEuc}, {kCodeSjis, kCodeUtf8}};
  for (const auto& call : calls) {
    unsigned long views = 0;
    {
      win::faults::Scope restore;
      win::faults::StartCounting();
      int32_t result = ConvertFileCodeInWindows(in.c_str(), out.c_str(), call.from, call.to, kView);
      EXPECT_TRUE(call.to == kCodeAuto ? result == kCodeSjis : result > 0) << result;
      views = win::faults::Calls(win::faults::Kind::Map);
    }
    // Detection and conversion each go through the five views; detection twice, with a target.
    EXPECT_GE(views, call.from == kCodeAuto && call.to != kCodeAuto ? 10u : 5u) << call.from << "->" << call.to;
    WriteWholeFile(out, "old");
    for (unsigned long nth = 1; nth <= views; ++nth) {
      SCOPED_TRACE(testing::Message() << call.from << "->" << call.to << ", view " << nth << " refused");
      win::faults::Scope restore;
      win::faults::FailCall(win::faults::Kind::Map, nth, ENOMEM);
      EXPECT_EQ(ConvertFileCodeInWindows(in.c_str(), out.c_str(), call.from, call.to, kView), kFileNoView);
      EXPECT_TRUE(win::faults::Struck());
      EXPECT_EQ(ReadWholeFile(out), "old");
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 2);
    }
  }
}

}  // namespace
