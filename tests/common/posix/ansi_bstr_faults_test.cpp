// AnsiToBstr's blocks come from the platform layer's heap, so the system-call table can refuse
// each in turn: a refused block gives no string at all, never a shorter or empty one that would
// pass for the text.
#include "common/ansi_bstr.h"

#include "platform/posix/fault_seam.h"
#include "platform/win.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

using win::faults::Kind;

// "Tarvel 日本" in Shift_JIS, and in UTF-16.
const char kAnsi[] = "Tarvel \x93\xfa\x96\x7b";
const std::u16string kWide = u"Tarvel \u65e5\u672c";

std::u16string Text(BSTR text) { return std::u16string(text, win::SysStringLen(text)); }

TEST(AnsiToBstrFaults, EachOfItsBlocksComesFromTheLayersHeap) {
  BSTR text = nullptr;
  unsigned long blocks = 0;
  {
    win::faults::Scope restore;
    win::faults::StartCounting();
    text = AnsiToBstr(kAnsi);
    blocks = win::faults::Calls(Kind::Allocate);
  }
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(Text(text), kWide);
  win::SysFreeString(text);
  // The work buffer and the string itself.
  EXPECT_EQ(blocks, 2u);
}

class AnsiToBstrRefused : public testing::TestWithParam<unsigned long> {};

TEST_P(AnsiToBstrRefused, GivesNoStringWhenABlockIsRefused) {
  BSTR text = nullptr;
  {
    win::faults::Scope restore;
    win::faults::FailCall(Kind::Allocate, GetParam(), ENOMEM);
    text = AnsiToBstr(kAnsi);
    EXPECT_TRUE(win::faults::Struck());
  }
  EXPECT_EQ(text, nullptr) << "a string of " << win::SysStringLen(text) << " characters";
  win::SysFreeString(text);
}

// 1: the work buffer the text is converted in; 2: the string it is copied into.
INSTANTIATE_TEST_SUITE_P(Posix, AnsiToBstrRefused, testing::Values(1ul, 2ul),
                         [](const testing::TestParamInfo<unsigned long>& row) {
                           return row.param == 1 ? std::string("WorkBuffer") : std::string("String");
                         });

}  // namespace
