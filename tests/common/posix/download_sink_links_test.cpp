// Outputs that are no regular files, which only POSIX lets a test make freely: a link is written
// through to its target and stays a link, a device is written through, a dangling link is refused.
#include "common/download_sink.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "../../support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives the result of the first step that fails, or else Complete's own, so each test can compare
// one number: 1 for a stored body.
int32_t Store(const TempDir& dir, const std::string& output, const std::string& body) {
  DownloadSink sink;
  if (!sink.Open(dir.path().c_str(), output.c_str())) return sink.result();
  if (!sink.Write(body.data(), static_cast<int>(body.size()))) return sink.result();
  return sink.Complete(0);
}

// symlink_status looks at the entry itself and does not follow it. The output link is therefore
// not counted even when its target is a regular file, and what is counted can only be a temporary
// file left behind.
int RegularFiles(const TempDir& dir) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) count += fs::is_regular_file(fs::symlink_status(entry));
  return count;
}

TEST(DownloadSinkOutputs, LinkIsWrittenThroughToItsTarget) {
  TempDir dir;
  TempDir elsewhere;
  // Longer than the new body on purpose: if the target were not shortened, the end of the old text
  // would stay after "new".
  std::ofstream(elsewhere / "target.txt") << "older and longer";
  fs::create_symlink(elsewhere / "target.txt", dir / "out.txt");
  EXPECT_EQ(Store(dir, dir / "out.txt", "new"), 1);
  EXPECT_TRUE(fs::is_symlink(dir / "out.txt"));
  EXPECT_EQ(ReadWhole(elsewhere / "target.txt"), "new");
  EXPECT_EQ(RegularFiles(dir), 0) << "no temporary file is left";
}

TEST(DownloadSinkOutputs, DeviceIsWrittenThrough) {
  TempDir dir;
  EXPECT_EQ(Store(dir, "/dev/null", "into the device"), 1);
  // A rename onto the output would have put a regular file in the device's place.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_EQ(RegularFiles(dir), 0);
}

TEST(DownloadSinkOutputs, DanglingLinkIsRefused) {
  TempDir dir;
  TempDir elsewhere;
  fs::create_symlink(elsewhere / "nothing.txt", dir / "out.txt");
  EXPECT_EQ(Store(dir, dir / "out.txt", "new"), kSinkCannotCreate);
  // Refused means that the missing target is not created through the link either.
  EXPECT_FALSE(fs::exists(elsewhere / "nothing.txt"));
  EXPECT_TRUE(fs::is_symlink(dir / "out.txt"));
  EXPECT_EQ(RegularFiles(dir), 0);
}

}  // namespace
