/*
 * Parses option text into a W3Job record and checks the result code together with the fields that
 * were set. Most rules stand in one table, whose rows give a command, its result and an optional
 * look at the record. The fixture clears the record before each parse and keeps the text, since
 * the record's string fields can point into it. Two further tests cover the longest values that
 * fit and a second parse over a record that is already filled, as happens for the lines of a list.
 */
#include "fetch/job_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "../support/temp_dir.h"
#include "platform/win.h"

namespace {

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty: it would be found again after each step
// and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A std::string must not be built from a null pointer; with this an unset field fails its
// comparison and shows as "(null)" instead of crashing the test.
std::string Text(const char* field) { return field == nullptr ? "(null)" : field; }

struct GrammarCase {
  const char* name;
  std::string command;  // {dir} stands for an existing folder
  int32_t result;
  // May be empty, as in rows given nullptr; then only the result is compared.
  std::function<void(const W3Job&, const std::string& dir)> check;
};

class JobOptionsTest : public ::testing::Test {
protected:
  // Parses command into a fresh record; the text stays alive with the fixture.
  int32_t Parse(const std::string& command) {
    // The parse needs writable text that outlives the call. Storing a new command makes pointers
    // left in job from an earlier parse stale, so they must not be used after this.
    text = command;
    // Zero means unset, and defaults go only into unset fields. Without this a row would inherit
    // the options of the row before it. It also requires W3Job to stay a plain struct without
    // members that have constructors.
    std::memset(&job, 0, sizeof job);
    return ParseJobOptions(&text[0], job);
  }

  TempDir dir;
  std::string text;
  W3Job job;
};

TEST_F(JobOptionsTest, Grammar) {
  const GrammarCase cases[] = {
      {"options then a URL", "-t 30 -d {dir} http://host/a.html", 0,
       [](const W3Job& j, const std::string& d) {
         EXPECT_EQ(30, j.timeoutSec);
         EXPECT_EQ(d, Text(j.directory));
         EXPECT_EQ("host/a.html", Text(j.url));
         // There is no flag for http: it is the case where both flags are 0.
         EXPECT_EQ(0, j.schemeFtp);
         EXPECT_EQ(0, j.schemeHttps);
       }},
      {"no blank after the letter ends the scan: all the rest is taken as the URL",
       "-d {dir} -t30 http://host/", -101,
       [](const W3Job& j, const std::string&) { EXPECT_EQ(120, j.timeoutSec); }},
      {"-n names how many of a list's jobs run at once", "-n 8 -d {dir} -i list.txt", 0,
       [](const W3Job& j, const std::string&) {
         EXPECT_EQ(8, j.listJobs);
         // A list name makes the URL unnecessary, which is why this command without one gives 0.
         EXPECT_EQ("list.txt", Text(j.listFileName));
       }},
      {"text before the first option is skipped", "junk -d {dir} -t 30 http://host/", 0,
       [](const W3Job& j, const std::string&) {
         EXPECT_EQ(30, j.timeoutSec);
         EXPECT_EQ("host/", Text(j.url));
       }},
      {"an option behind the URL sets its field and stays in the URL's tail",
       "-d {dir} http://host/a -t 30", 0,
       [](const W3Job& j, const std::string&) {
         EXPECT_EQ(30, j.timeoutSec);
         // No blank ends the URL; it runs from behind the scheme to the end of the text.
         EXPECT_EQ("host/a -t 30", Text(j.url));
       }},
      {"a quoted value keeps its blanks and loses its quotes", "-d {dir} -u \"My Agent 1.0\" http://host/",
       0,
       [](const W3Job& j, const std::string&) {
         EXPECT_EQ("My Agent 1.0", Text(j.userAgent));
         EXPECT_EQ("host/", Text(j.url));
       }},
      {"a quoted value that ends the text leaves no URL", "-d {dir} http://host/ -u \"a b\"", -101,
       [](const W3Job& j, const std::string&) { EXPECT_EQ("a b", Text(j.userAgent)); }},
      {"a quoted value without its closing quote", "-d {dir} -u \"open http://host/", -101, nullptr},
      {"plain values take quotes as they are", "-d {dir} -o \"x http://host/", 0,
       [](const W3Job& j, const std::string&) { EXPECT_EQ("\"x", Text(j.outputName)); }},
      {"each -x adds a header line, in order",
       "-d {dir} -x \"X-One: 1\" -x \"X-Two: 2\" http://host/", 0,
       [](const W3Job& j, const std::string&) {
         // Each value gets its own CR LF and is appended to the field, so a second -x does not
         // replace the first.
         EXPECT_STREQ("X-One: 1\r\nX-Two: 2\r\n", j.extraHeaders);
         EXPECT_EQ("host/", Text(j.url));
       }},
      {"-x needs its quotes", "-d {dir} -x X-One:1 http://host/", -101, nullptr},
      {"-x without its closing quote", "-d {dir} -x \"X-One: 1 http://host/", -101, nullptr},
      {"-x reaching 512 characters with its line end", "-d {dir} -x \"" + std::string(510, 'h') + "\" http://host/",
       -101, nullptr},
      {"-j utf8", "-d {dir} -j utf8 http://host/", 0,
       [](const W3Job& j, const std::string&) { EXPECT_EQ(5, j.charCode); }},
      {"-j ucs2", "-d {dir} -j ucs2 http://host/", 0,
       [](const W3Job& j, const std::string&) { EXPECT_EQ(4, j.charCode); }},
      {"-j sjis", "-d {dir} -j sjis http://host/", 0,
       [](const W3Job& j, const std::string&) { EXPECT_EQ(1, j.charCode); }},
      {"-j euc-jp by its start", "-d {dir} -j euc-jp http://host/", 0,
       [](const W3Job& j, const std::string&) { EXPECT_EQ(2, j.charCode); }},
      {"-j jis", "-d {dir} -j jis http://host/", 0,
       [](const W3Job& j, const std::string&) { EXPECT_EQ(3, j.charCode); }},
      {"-j sji is too short for sjis", "-d {dir} -j sji http://host/", 0,
       [](const W3Job& j, const std::string&) { EXPECT_EQ(0, j.charCode); }},
      {"-j latin is no error and no code", "-d {dir} -j latin http://host/", 0,
       [](const W3Job& j, const std::string&) { EXPECT_EQ(0, j.charCode); }},
      {"-F without a colon", "-d {dir} -F anonymous ftp://host/f", -101, nullptr},
      {"-F that ends the text, with a list", "-d {dir} -i jobs.txt -F user:pw", 0,
       [](const W3Job& j, const std::string&) {
         EXPECT_STREQ("user:pw", j.ftpLogin);
         EXPECT_EQ("jobs.txt", Text(j.listFileName));
       }},
      {"-F of 256 characters is refused, not cut", "-d {dir} -F user:" + std::string(251, 'p') + " ftp://host/f",
       -101, [](const W3Job& j, const std::string&) { EXPECT_STREQ("", j.ftpLogin); }},
      {"-i alone needs no URL", "-d {dir} -i jobs.txt", 0,
       [](const W3Job& j, const std::string&) { EXPECT_EQ("jobs.txt", Text(j.listFileName)); }},
      {"-i ignores a URL, even a bad one", "-d {dir} -i jobs.txt nonsense", 0, nullptr},
      {"the scheme is compared case-sensitively", "-d {dir} HTTP://host/", -101, nullptr},
      {"an unknown scheme", "-d {dir} gopher://host/", -101, nullptr},
      {"no URL at all", "-d {dir}", -101, nullptr},
      {"https://", "-d {dir} https://host:8443/p", 0,
       [](const W3Job& j, const std::string&) {
         EXPECT_EQ(1, j.schemeHttps);
         EXPECT_EQ(0, j.schemeFtp);
         // The port stays in url; this parse does not split it off.
         EXPECT_EQ("host:8443/p", Text(j.url));
       }},
      {"ftp:// with -a and -s", "-d {dir} -a -s ftp://u:p@host/f", 0,
       [](const W3Job& j, const std::string&) {
         EXPECT_EQ(1, j.schemeFtp);
         EXPECT_EQ(1, j.ftpAscii);
         // -a and -s take no value, so the word after -s is read as the URL and not as its
         // argument.
         EXPECT_EQ(1, j.ftpPassive);
         // A login written in the URL stays part of url.
         EXPECT_EQ("u:p@host/f", Text(j.url));
       }},
      {"blanks in front of the URL", "-d {dir}    http://host/", 0,
       [](const W3Job& j, const std::string&) { EXPECT_EQ("host/", Text(j.url)); }},
      {"a URL without a slash after its host", "-d {dir} http://host", -107, nullptr},
      {"the root path", "-d {dir} http://host/", 0,
       [](const W3Job& j, const std::string&) { EXPECT_EQ("host/", Text(j.url)); }},
      {"an option letter outside the table", "-d {dir} -q 1 http://host/", -101, nullptr},
      {"a missing download folder", "-d {dir}/missing http://host/", -102, nullptr},
      {"a download folder that is a file", "-d {dir}/file.txt http://host/", -102, nullptr},
      {"the folder is checked before the URL", "-d {dir}/missing nonsense", -102, nullptr},
      {"every value option", "-d {dir} -A a:b -P c:d -S \"CN=me\" -c k=v -f gw -h 3 -l log -o out -p px:8080 "
                             "ftp://host/f",
       0,
       [](const W3Job& j, const std::string&) {
         // The values all differ, so an option that wrote into another's field would show. Case
         // counts too: -P sets the proxy's login, -p the proxy itself.
         EXPECT_EQ("a:b", Text(j.basicAuth));
         EXPECT_EQ("c:d", Text(j.proxyBasicAuth));
         EXPECT_EQ("CN=me", Text(j.clientCertSubject));
         EXPECT_EQ("k=v", Text(j.cookie));
         EXPECT_EQ("gw", Text(j.ftpGateway));
         EXPECT_EQ(3, j.headMode);
         EXPECT_EQ("log", Text(j.jobLogName));
         EXPECT_EQ("out", Text(j.outputName));
         EXPECT_EQ("px:8080", Text(j.proxy));
       }},
      // 0x81 is a lead byte: the blank after it is read as its second byte.
      {"-c steps over the second byte of a two-byte character", "-d {dir} -c a\x81 b http://host/", 0,
       [](const W3Job& j, const std::string&) { EXPECT_EQ("a\x81 b", Text(j.cookie)); }},
      {"a control byte in -c", "-d {dir} -c \"k=v\r\nX: 1\" http://host/", -101, nullptr},
      {"a control byte in -u", "-d {dir} -u agent\x7F http://host/", -101, nullptr},
      {"a control byte in -x", "-d {dir} -x \"X-A: 1\nX-B: 2\" http://host/", -101,
       [](const W3Job& j, const std::string&) { EXPECT_STREQ("", j.extraHeaders); }},
      {"two-byte characters in header values are no control bytes", "-d {dir} -c \x93\xfa -x \"X-A: \x96\x7b\" http://host/",
       0, [](const W3Job& j, const std::string&) { EXPECT_STREQ("X-A: \x96\x7b\r\n", j.extraHeaders); }},
      {"-u searches byte by byte", "-d {dir} -u a\x81 b http://host/", -101,
       [](const W3Job& j, const std::string&) { EXPECT_EQ("a\x81", Text(j.userAgent)); }},
  };
  // The file must exist before the loop, or the row that uses it as a folder would only test a
  // missing path a second time. The temporary stream closes at the end of this statement.
  std::ofstream(dir / "file.txt") << "x";
  for (const GrammarCase& c : cases) {
    // A failed EXPECT does not end the loop, so the trace is needed to tell which row a message
    // belongs to.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.result, Parse(Replace(c.command, "{dir}", dir.path())));
    // Runs after a refusal too, to see what the record holds then: the row with 256 characters for
    // -F expects ftpLogin to be empty, not cut.
    if (c.check) c.check(job, dir.path());
  }
}

TEST_F(JobOptionsTest, LongValuesThatFit) {
  // 509 characters and CR LF make 511, one below the 512 that the table shows refused with 510
  // characters.
  std::string headers(509, 'h');
  ASSERT_EQ(0, Parse("-d " + dir.path() + " -x \"" + headers + "\" http://host/"));
  EXPECT_EQ(headers + "\r\n", job.extraHeaders);
  // "user:" and 250 more make 255 characters, one below the refused 256.
  std::string login = "user:" + std::string(250, 'p');
  ASSERT_EQ(0, Parse("-d " + dir.path() + " -F " + login + " ftp://host/f"));
  EXPECT_EQ(login, job.ftpLogin);
}

TEST_F(JobOptionsTest, DefaultsFillOnlyWhatIsUnset) {
  // The result is not compared, because it depends on whether the default folder exists on this
  // machine. The defaults are filled in either way.
  Parse("http://host/");
  EXPECT_STREQ(win::kDefaultDownloadDirectory, job.directory);
  EXPECT_EQ(120, job.timeoutSec);

  // A list line parsed over the command's record keeps the command's options.
  std::string command = "-t 60 -d " + dir.path() + " -j utf8 -x \"X-A: 1\" -i list";
  ASSERT_EQ(0, Parse(command));
  // Copies the character arrays but only the addresses of the pointer fields, so line relies on
  // the fixture's text: no other Parse may run while line is in use.
  W3Job line = job;
  // With a list name still set the URL would be ignored, as the table shows for "-i jobs.txt
  // nonsense", and the line's own URL would go untested.
  line.listFileName = nullptr;
  // An array, not a pointer to a literal, because the parse takes writable text.
  char lineText[] = "-t 5 http://host/b.html";
  ASSERT_EQ(0, ParseJobOptions(lineText, line));
  EXPECT_EQ(5, line.timeoutSec);
  // The line gives only -t, so 5 replaces 60. Folder, character code and header line come from the
  // command, and the default folder must not overwrite the one already set.
  EXPECT_EQ(dir.path(), line.directory);
  EXPECT_EQ(5, line.charCode);
  EXPECT_STREQ("X-A: 1\r\n", line.extraHeaders);
  EXPECT_STREQ("host/b.html", line.url);
}

}  // namespace
