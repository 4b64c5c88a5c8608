// Every route of the engine against Python's codecs over a generated mixed Japanese text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "kconv/convert_file.h"
#include "kconv_files.h"

namespace {

const char* const kSuffix[] = {"", "sjis", "euc", "jis", "ucs2", "utf8"};

std::string SourcePath(const char* relative) { return std::string(TARVEL_SOURCE_DIR) + "/" + relative; }

int RunPython(const std::string& arguments) {
  std::string command = "python3 " + arguments;
  return std::system(command.c_str());
}

class Oracle : public testing::Test {
protected:
  static void SetUpTestSuite() {
    corpus = new ScratchFolder();
    int status = RunPython(SourcePath("scripts/gen_kconv_corpus.py") + " " + corpus->Path() +
                           " --size 700000");
    generated = status == 0;
  }
  static void TearDownTestSuite() {
    delete corpus;
    corpus = nullptr;
  }
  void SetUp() override {
    // The oracle is required: without python3 these tests fail rather than pass unchecked.
    ASSERT_TRUE(generated) << "python3 could not generate the corpus (is python3 installed?)";
  }
  static std::string Corpus(CharCode code) { return *corpus / (std::string("corpus.") + kSuffix[code]); }

  // The library's JIS text, read back as text by an independent decoder.
  std::string JisAsText(const std::string& jisFile) {
    std::string textFile = jisFile + ".txt";
    EXPECT_EQ(RunPython(SourcePath("tests/kconv/jis_text.py") + " " + jisFile + " " + textFile), 0);
    return ReadWholeFile(textFile);
  }

  static ScratchFolder* corpus;
  static bool generated;
  ScratchFolder work;
};

ScratchFolder* Oracle::corpus = nullptr;
bool Oracle::generated = false;

TEST_F(Oracle, CorpusIsLargeEnoughAndMixed) {
  Bytes sjis = ReadWholeFile(Corpus(kCodeSjis));
  EXPECT_GE(sjis.size(), 700000u);
  EXPECT_NE(sjis.find("\r\n"), Bytes::npos);
  EXPECT_NE(ReadWholeFile(Corpus(kCodeJis)).find("\033(I"), Bytes::npos);
}

TEST_F(Oracle, EveryRouteMatchesPythonCodecs) {
  for (CharCode from = 0; from <= 5; ++from) {
    for (CharCode to = 1; to <= 5; ++to) {
      if (from == to) continue;
      CharCode source = from == 0 ? kCodeSjis : from;
      std::string out = work / ("out." + std::to_string(from) + std::to_string(to));
      int32_t written = ConvertFileCode(Corpus(source).c_str(), out.c_str(), from, to);
      Bytes result = ReadWholeFile(out);
      ASSERT_EQ(written, LengthOf(result)) << from << "->" << to;
      if (to == kCodeJis) {
        EXPECT_TRUE(JisAsText(out) == ReadWholeFile(*corpus / "corpus.txt")) << from << "->" << to;
      } else {
        Bytes expected = ReadWholeFile(Corpus(to));
        // Compare whole files; on a difference, say where it starts.
        size_t at = 0;
        while (at < result.size() && at < expected.size() && result[at] == expected[at]) ++at;
        EXPECT_TRUE(result == expected) << from << "->" << to << ": first difference at byte " << at
                                        << " of " << expected.size();
      }
    }
  }
}

TEST_F(Oracle, DetectionNamesEachCode) {
  std::string unused = work / "unused";
  EXPECT_EQ(ConvertFileCode(Corpus(kCodeSjis).c_str(), unused.c_str(), 0, 0), kCodeSjis);
  EXPECT_EQ(ConvertFileCode(Corpus(kCodeEuc).c_str(), unused.c_str(), 0, 0), kCodeEuc);
  EXPECT_EQ(ConvertFileCode(Corpus(kCodeJis).c_str(), unused.c_str(), 0, 0), kCodeJis);
  EXPECT_EQ(ConvertFileCode(Corpus(kCodeUcs2).c_str(), unused.c_str(), 0, 0), kCodeUcs2);
  CharCode utf8 = ConvertFileCode(Corpus(kCodeUtf8).c_str(), unused.c_str(), 0, 0);
  EXPECT_TRUE(utf8 == kCodeSjis || utf8 == kCodeEuc) << utf8;
  EXPECT_FALSE(FileExists(unused));
}

TEST_F(Oracle, InputFilesAreNeverChanged) {
  Bytes before[6];
  for (CharCode c = 1; c <= 5; ++c) before[c] = ReadWholeFile(Corpus(c));
  std::string out = work / "out";
  for (CharCode from = 0; from <= 5; ++from) {
    for (CharCode to = 0; to <= 5; ++to) ConvertFileCode(Corpus(from ? from : 1).c_str(), out.c_str(), from, to);
  }
  for (CharCode c = 1; c <= 5; ++c) EXPECT_TRUE(ReadWholeFile(Corpus(c)) == before[c]) << c;
}

}  // namespace

namespace {

// The shipped sample is what its generator writes, and it converts like Python's codecs say.
TEST(Sample, IsGeneratedAndConverts) {
  ScratchFolder work;
  std::string generated = work / "sample.sjis";
  ASSERT_EQ(RunPython(SourcePath("scripts/gen_sample.py") + " " + generated), 0) << "python3 is required";
  std::string shipped = SourcePath("samples/sample.sjis");
  EXPECT_TRUE(ReadWholeFile(generated) == ReadWholeFile(shipped));
  std::string utf8 = work / "sample.utf8";
  std::string expected = work / "expected.utf8";
  ASSERT_EQ(RunPython("-c \"import sys; open(sys.argv[2], 'wb').write(open(sys.argv[1], 'rb').read()"
                      ".decode('cp932').encode('utf-8'))\" " + shipped + " " + expected), 0);
  EXPECT_EQ(ConvertFileCode(shipped.c_str(), utf8.c_str(), 0, kCodeUtf8), LengthOf(ReadWholeFile(expected)));
  EXPECT_TRUE(ReadWholeFile(utf8) == ReadWholeFile(expected));
}

}  // namespace
