// HttpFetch against a real nginx (and tinyproxy in front of it), both started by the fixtures.
#include "http/http_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "http_job.h"

namespace {

using httptest::Names;
using httptest::ProgressRecorder;
using httptest::ReadWhole;
using httptest::TestJob;
using httptest::WriteWhole;
using Strings = std::vector<std::string>;

// Looks the key up in what the nginx fixture published; an empty answer for the port is how SetUp
// recognises that the fixture did not run.
std::string Nginx(const std::string& key) { return PeerValue("nginx", key); }
std::string NginxUrl(const std::string& path) { return "127.0.0.1:" + Nginx("NGINX_PORT") + path; }
// The expected body is read from the folder nginx serves, so bodies and lengths follow the
// fixture's files and are not repeated in the tests.
std::string Document(const std::string& name) { return ReadWhole(Nginx("NGINX_ROOT") + "/" + name); }

class NginxFetchTest : public ::testing::Test {
protected:
  // A failed assertion in SetUp makes gtest skip the test body, so no job is sent to a URL without
  // a port.
  void SetUp() override { ASSERT_FALSE(Nginx("NGINX_PORT").empty()) << "the nginx fixture did not run"; }
  std::string Stored(const std::string& name) const { return ReadWhole(dir / name); }
  // Where the job says it stores a file of the download directory.
  std::string OutputPath(const std::string& name) const { return dir.path() + "\\" + name; }

  // gtest builds a new fixture object for each test, so files from one test are not seen by the
  // next. The checks on Names(dir.path()) rely on that.
  TempDir dir;
};

TEST_F(NginxFetchTest, GetStoresTheBodyUnderTheUrlsLastSegment) {
  TestJob fetch(NginxUrl("/page.html"), dir.path());
  EXPECT_EQ(1, fetch.Fetch());
  EXPECT_STREQ("", fetch.job.resultText);
  EXPECT_EQ(Document("page.html"), Stored("page.html"));
  EXPECT_EQ(static_cast<int32_t>(Document("page.html").size()), fetch.job.contentLength);
  EXPECT_EQ(Strings{"page.html"}, Names(dir.path())) << "the temporary file is gone";
}

TEST_F(NginxFetchTest, LocalNameComesFromThePath) {
  struct Case {
    const char* path;
    const char* stored;
    const char* document;
  };
  // The query is cut off before the last segment is taken: "/page.html?x=1/y" gives page.html and
  // not y, although the last slash is in the query. A path that ends in a slash has no last
  // segment and gets index.html.
  const Case cases[] = {
      {"/dir/", "index.html", "dir/index.html"},
      {"/dir/?q=1", "index.html", "dir/index.html"},
      {"/", "index.html", "index.html"},
      {"/a b.html", "a%20b.html", "a b.html"},
      {"/page.html?x=1/y", "page.html", "page.html"},
  };
  for (const Case& c : cases) {
    // Three of the cases store index.html, so each case needs a folder of its own, or an older
    // result could pass for a new one.
    TempDir folder;
    TestJob fetch(NginxUrl(c.path), folder.path());
    EXPECT_EQ(1, fetch.Fetch()) << c.path;
    EXPECT_EQ(Strings{c.stored}, Names(folder.path())) << c.path;
    EXPECT_EQ(Document(c.document), ReadWhole(folder / c.stored)) << c.path;
  }
}

TEST_F(NginxFetchTest, OutputNameRelativeOrFull) {
  TempDir elsewhere;
  TestJob relative(NginxUrl("/page.html"), dir.path());
  // The job holds bare pointers, so Keep puts the text into the same TestJob, where it lives as
  // long as the job does.
  relative.job.outputName = relative.Keep("mine.html");
  EXPECT_EQ(1, relative.Fetch());
  EXPECT_EQ(Document("page.html"), Stored("mine.html"));

  TestJob full(NginxUrl("/page.html"), dir.path());
  full.job.outputName = full.Keep(elsewhere / "full.html");
  EXPECT_EQ(1, full.Fetch());
  EXPECT_EQ(Document("page.html"), ReadWhole(elsewhere / "full.html"));
  // Only the relative name landed in the job's directory: the full path replaced the directory and
  // was not added to it, and neither job also left a page.html.
  EXPECT_EQ(Strings{"mine.html"}, Names(dir.path()));
}

TEST_F(NginxFetchTest, HeadStoresNothing) {
  TestJob fetch(NginxUrl("/page.html"), dir.path());
  fetch.job.headMode = 4;
  EXPECT_EQ(1, fetch.Fetch());
  EXPECT_TRUE(Names(dir.path()).empty());
  // The length still comes from the response header, although no body is stored.
  EXPECT_EQ(static_cast<int32_t>(Document("page.html").size()), fetch.job.contentLength);
}

TEST_F(NginxFetchTest, StatusOutsideSuccessStoresNothing) {
  TestJob missing(NginxUrl("/missing.html"), dir.path());
  // The result is the negated status, so 404 gives -404. The text is the status line here, but for
  // the redirect below it is the target, which the job reports and does not follow.
  EXPECT_EQ(-404, missing.Fetch());
  EXPECT_STREQ("HTTP/1.1 404 Not Found", missing.job.resultText);

  TestJob moved(NginxUrl("/moved"), dir.path());
  EXPECT_EQ(-302, moved.Fetch());
  EXPECT_EQ("http://" + NginxUrl("/page.html"), moved.job.resultText) << "the redirect target";
  EXPECT_TRUE(Names(dir.path()).empty());
}

TEST_F(NginxFetchTest, BasicCredentials) {
  const std::string good = Nginx("NGINX_AUTH_USER") + ":" + Nginx("NGINX_AUTH_PASSWORD");
  struct Case {
    std::string credentials;
    int32_t result;
  };
  const Case cases[] = {{good, 1}, {"", -401}, {Nginx("NGINX_AUTH_USER") + ":wrong", -401}};
  for (const Case& c : cases) {
    TempDir folder;
    TestJob fetch(NginxUrl("/private/secret.txt"), folder.path());
    // With empty credentials the field keeps its zero value from TestJob, so that case covers a
    // job with no credentials, not one with an empty text.
    if (!c.credentials.empty()) fetch.job.basicAuth = fetch.Keep(c.credentials);
    EXPECT_EQ(c.result, fetch.Fetch()) << c.credentials;
    // ReadWhole gives an empty string for a file it cannot open, which is what a refused job is
    // compared with.
    EXPECT_EQ(c.result == 1 ? Document("private/secret.txt") : "", ReadWhole(folder / "secret.txt"));
  }
}

TEST_F(NginxFetchTest, LargeBodyWithProgressNamingTheOutputPath) {
  ProgressRecorder progress;
  TestJob fetch(NginxUrl("/large.bin"), dir.path());
  progress.Install(fetch.job);
  ASSERT_EQ(1, fetch.Fetch());
  const int32_t size = std::stoi(Nginx("NGINX_LARGE_SIZE"));
  // EXPECT_TRUE on the comparison keeps a failure from printing both large bodies, as EXPECT_EQ
  // would.
  EXPECT_TRUE(Stored("large.bin") == Document("large.bin")) << "the body arrives byte for byte";
  const auto& calls = progress.calls();
  // The announcement and at least two blocks are needed for the growth check below to run even
  // once; front() and back() also need a list that is not empty.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(size, calls.front().count) << "the first call announces the length";
  EXPECT_EQ(size, calls.back().count) << "the last call reports the whole body";
  for (size_t i = 1; i < calls.size(); ++i) {
    EXPECT_EQ(OutputPath("large.bin"), calls[i].name);
    // Counting starts anew after the announcement, so call 1 is not compared with call 0. For a
    // size of 100 the counts could run 100, 40, 80, 100: the step from 100 to 40 is right, and
    // growth is required from 40 on.
    if (i > 1) {
      EXPECT_GT(calls[i].count, calls[i - 1].count);
    }
  }
  EXPECT_EQ(OutputPath("large.bin"), calls.front().name);
}

TEST_F(NginxFetchTest, StopAfterTheFirstBlockLeavesTheOlderFile) {
  WriteWhole(dir / "large.bin", "older");
  // Index 0 is the announcement, so the answer 1 at index 1 stops the job once some of the body
  // has arrived. The output must still be the older file, which shows that the body is not written
  // straight into it.
  ProgressRecorder progress([](const httptest::ProgressCall&, size_t index) { return index == 1 ? 1 : 0; });
  TestJob fetch(NginxUrl("/large.bin"), dir.path());
  progress.Install(fetch.job);
  EXPECT_EQ(-100, fetch.Fetch());
  EXPECT_EQ(2u, progress.calls().size()) << "the announcement and the first block";
  EXPECT_EQ("older", Stored("large.bin"));
  EXPECT_EQ(Strings{"large.bin"}, Names(dir.path())) << "the temporary file is deleted";
}

// The call that names the output before any byte can stop the job too: nothing is received or stored.
TEST_F(NginxFetchTest, StopAskedByTheAnnouncingCall) {
  WriteWhole(dir / "large.bin", "older");
  ProgressRecorder progress([](const httptest::ProgressCall&, size_t) { return 1; });
  TestJob fetch(NginxUrl("/large.bin"), dir.path());
  progress.Install(fetch.job);
  EXPECT_EQ(-100, fetch.Fetch());
  EXPECT_EQ(1u, progress.calls().size()) << "only the announcement";
  EXPECT_EQ("older", Stored("large.bin"));
  EXPECT_EQ(Strings{"large.bin"}, Names(dir.path()));
}

TEST_F(NginxFetchTest, ShiftJisPageConvertedToUtf8) {
  TestJob fetch(NginxUrl("/sjis.html"), dir.path());
  fetch.job.charCode = 5;
  EXPECT_EQ(1, fetch.Fetch());
  // NGINX_SJIS_UTF8 is itself the path of the expected text, so it is read directly and not
  // through Document, which would put the server's root in front.
  EXPECT_EQ(ReadWhole(Nginx("NGINX_SJIS_UTF8")), Stored("sjis.html"));
  EXPECT_EQ(Strings{"sjis.html"}, Names(dir.path())) << "both temporary files are gone";
}

TEST_F(NginxFetchTest, HeaderModes) {
  HANDLE log = win::CreateFileA((dir.path() + "/job.log").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, log);
  // The outputs go to folders apart from the log's, so that at the end dir can be checked to hold
  // job.log alone.
  TempDir logged, stored;
  TestJob both(NginxUrl("/page.html"), logged.path());
  both.job.headMode = 3;
  both.job.jobLogHandle = log;
  EXPECT_EQ(1, both.Fetch());
  win::CloseHandle(log);
  const std::string header = ReadWhole(dir / "job.log");
  EXPECT_EQ(0u, header.find("HTTP/1.1 200 OK\r\n")) << header;
  // The line breaks on both sides make the whole line match: a length of 12 is not found in
  // "Content-Length: 123".
  EXPECT_NE(std::string::npos, header.find("\r\nContent-Length: " + std::to_string(Document("page.html").size()) + "\r\n"));
  EXPECT_EQ(header, ReadWhole(logged / "page.html")) << "-h 3 logs and stores the same header";

  TestJob storedOnly(NginxUrl("/page.html"), stored.path());
  storedOnly.job.headMode = 2;
  EXPECT_EQ(1, storedOnly.Fetch());
  EXPECT_EQ(0u, ReadWhole(stored / "page.html").find("HTTP/1.1 200 OK\r\n"));

  TestJob noLog(NginxUrl("/page.html"), dir.path());
  noLog.job.headMode = 3;
  // The job still succeeds with no log handle, but it stores no header either, unlike the same
  // mode with a log above.
  EXPECT_EQ(1, noLog.Fetch());
  EXPECT_EQ(Strings{"job.log"}, Names(dir.path())) << "without a log nothing is written";
}

TEST_F(NginxFetchTest, EightJobsOnEightThreads) {
  const std::string large = Document("large.bin");
  const std::string page = Document("page.html");
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  std::vector<std::unique_ptr<TempDir>> folders;
  // All folders exist before the first thread starts, so the vector does not grow while the
  // threads read it.
  for (int i = 0; i < 8; ++i) folders.push_back(std::make_unique<TempDir>());
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the threads run. Everything
    // else is shared by reference and is only read, apart from the atomic counter; each thread has
    // its own job and folder.
    threads.emplace_back([&, i] {
      const char* name = i % 2 == 0 ? "large.bin" : "page.html";
      TestJob fetch(NginxUrl(std::string("/") + name), folders[i]->path());
      bool same = fetch.Fetch() == 1 && ReadWhole(*folders[i] / name) == (i % 2 == 0 ? large : page);
      good += same ? 1 : 0;
    });
  }
  // The join comes before the count is read and before the locals the threads refer to go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(8, good.load());
}

// The inherited SetUp checks nginx only, so each test here checks the tinyproxy port itself before
// it builds a job.
class ProxyFetchTest : public NginxFetchTest {
protected:
  std::string Proxy(const std::string& key) const { return PeerValue("tinyproxy", key); }
  std::string Credentials() const { return Proxy("TINYPROXY_USER") + ":" + Proxy("TINYPROXY_PASSWORD"); }
};

TEST_F(ProxyFetchTest, ProxyAtItsOwnPort) {
  ASSERT_FALSE(Proxy("TINYPROXY_PORT").empty()) << "the tinyproxy fixture did not run";
  TestJob fetch(NginxUrl("/page.html"), dir.path());
  fetch.job.proxy = fetch.Keep("127.0.0.1:" + Proxy("TINYPROXY_PORT"));
  fetch.job.proxyBasicAuth = fetch.Keep(Credentials());
  EXPECT_EQ(1, fetch.Fetch());
  EXPECT_EQ(Document("page.html"), Stored("page.html"));

  TestJob refused(NginxUrl("/page.html"), dir.path());
  refused.job.proxy = refused.Keep("127.0.0.1:" + Proxy("TINYPROXY_PORT"));
  // A name of its own keeps this job away from the page.html that the first job stored in the same
  // folder.
  refused.job.outputName = refused.Keep("refused.html");
  EXPECT_EQ(-407, refused.Fetch()) << "the proxy wants its credentials";
}

// A blank in the URL sent to the proxy would end its request target: it goes out as %20.
TEST_F(ProxyFetchTest, BlankInThePathReachesTheOriginEscaped) {
  ASSERT_FALSE(Proxy("TINYPROXY_PORT").empty()) << "the tinyproxy fixture did not run";
  TestJob fetch(NginxUrl("/a b.html"), dir.path());
  fetch.job.proxy = fetch.Keep("127.0.0.1:" + Proxy("TINYPROXY_PORT"));
  fetch.job.proxyBasicAuth = fetch.Keep(Credentials());
  EXPECT_EQ(1, fetch.Fetch()) << fetch.job.resultText;
  EXPECT_EQ(Document("a b.html"), Stored("a b.html"));
}

TEST_F(ProxyFetchTest, ProxyWithoutPortAtTheUrlsPort) {
  ASSERT_FALSE(Proxy("TINYPROXY_PORT").empty()) << "the tinyproxy fixture did not run";
  // The origin listens on another loopback address at the proxy's port.
  TestJob fetch(Proxy("TINYPROXY_ORIGIN_HOST") + ":" + Proxy("TINYPROXY_PORT") + "/origin.html", dir.path());
  fetch.job.proxy = fetch.Keep("127.0.0.1");
  fetch.job.proxyBasicAuth = fetch.Keep(Credentials());
  EXPECT_EQ(1, fetch.Fetch());
  // The served page ends in a newline that the fixture's value does not carry.
  EXPECT_EQ(Proxy("TINYPROXY_ORIGIN_BODY") + "\n", Stored("origin.html"));
}

}  // namespace
