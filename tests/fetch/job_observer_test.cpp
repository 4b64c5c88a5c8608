// The driver tells an observer each job's start, result and text, for a single job and a list.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../support/temp_dir.h"
#include "fetch/run_fetch.h"

namespace {

// "fail" refuses as a server answering 404; "three" fetches three files; anything else one.
int32_t Scripted(W3Job& job) {
  std::string url = job.url;
  if (url.find("fail") != std::string::npos) {
    // The text goes into the job record itself; JobEnded must be handed this same record to hear
    // it.
    std::strcpy(job.resultText, "HTTP/1.0 404 Not Found");
    return -404;
  }
  return url.find("three") != std::string::npos ? 3 : 1;
}

// Both members hold the same function, so whichever runner the driver picks for a job, no network
// is used.
const JobRunners kScripted = {Scripted, Scripted};

struct Heard {
  std::string event, url, text;
  int32_t result;
};

// Copies the URL and text into strings of its own, so the checks after the run do not depend on
// the job record still being there.
class Recorder : public JobObserver {
public:
  void JobStarted(const W3Job& job) override { heard.push_back({"start", job.url, "", 0}); }
  void JobEnded(const W3Job& job, int32_t result) override {
    heard.push_back({"end", job.url, job.resultText, result});
  }
  std::vector<Heard> heard;
};

TEST(JobObserver, HearsTheSingleJobWithItsResultAndText) {
  TempDir dir;
  Recorder recorder;
  std::string command = "-d " + dir.path() + " http://host/fail.html";
  EXPECT_EQ(RunFetchWith(command.c_str(), nullptr, nullptr, kScripted, &recorder), -404);
  ASSERT_EQ(recorder.heard.size(), 2u);
  EXPECT_EQ(recorder.heard[0].event, "start");
  EXPECT_EQ(recorder.heard[0].url, "host/fail.html");
  EXPECT_EQ(recorder.heard[1].event, "end");
  EXPECT_EQ(recorder.heard[1].result, -404);
  EXPECT_EQ(recorder.heard[1].text, "HTTP/1.0 404 Not Found");
}

TEST(JobObserver, HearsEveryJobOfAListButNoBadLine) {
  TempDir dir;
  std::string list = dir.path() + "/jobs.txt";
  {
    std::ofstream file(list, std::ios::binary);
    file << "# comment\r\nftp://host/pub/three*.txt\r\n-q bad\r\nhttp://host/fail.html\r\n";
  }
  Recorder recorder;
  std::string command = "-d " + dir.path() + " -i " + list;
  // The first job yields 3 files and the failed one adds nothing: its -404 is not taken off the
  // total.
  EXPECT_EQ(RunFetchWith(command.c_str(), nullptr, nullptr, kScripted, &recorder), 3);
  // Two jobs give start, end, start, end at indexes 0 to 3; the comment line and the refused "-q
  // bad" give no event.
  ASSERT_EQ(recorder.heard.size(), 4u);
  EXPECT_EQ(recorder.heard[1].url, "host/pub/three*.txt");
  EXPECT_EQ(recorder.heard[1].result, 3);
  EXPECT_EQ(recorder.heard[3].url, "host/fail.html");
  EXPECT_EQ(recorder.heard[3].result, -404);
}

TEST(JobObserver, HearsNothingWhenTheCommandFails) {
  Recorder recorder;
  // -q is no known option, so the command is refused with -101 before a job can start.
  EXPECT_EQ(RunFetchWith("-q x http://host/", nullptr, nullptr, kScripted, &recorder), -101);
  EXPECT_TRUE(recorder.heard.empty());
}

}  // namespace
