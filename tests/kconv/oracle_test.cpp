// Every route of the engine against Python's codecs over a generated mixed Japanese text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "kconv/convert_code.h"
#include "kconv/convert_file.h"
#include "kconv/detect_code.h"
#include "kconv/fused_routes.h"
#include "kconv_files.h"
#include "../peers/loopback_peer.h"
#include "../support/peer_state.h"

namespace {

const char* const kSuffix[] = {"", "sjis", "euc", "jis", "ucs2", "utf8"};

std::string SourcePath(const char* relative) { return std::string(TARVEL_SOURCE_DIR) + "/" + relative; }

// The corpus and the sample's expected forms, written by tests/peers/kconv_oracle_peer.py.
std::string OracleFile(const std::string& name) {
  const char* state = std::getenv("TARVEL_PEERS_STATE");
  std::string folder = PeerValue("kconv_oracle", "DIR");
  return state == nullptr || folder.empty() ? std::string() : std::string(state) + "/" + folder + "/" + name;
}

// The library's JIS text, read back as text by the oracle's independent decoder.
Bytes JisAsText(const Bytes& jis) {
  peers::Socket oracle = peers::ConnectTo(std::atoi(PeerValue("kconv_oracle", "PORT").c_str()));
  uint32_t length = static_cast<uint32_t>(jis.size());
  char frame[4] = {static_cast<char>(length), static_cast<char>(length >> 8), static_cast<char>(length >> 16),
                   static_cast<char>(length >> 24)};
  if (!oracle.valid() || !oracle.Send(frame, 4) || !oracle.Send(jis)) return "<the oracle is not reachable>";
  oracle.ShutdownSend();
  Bytes reply = oracle.ReceiveAll();
  if (reply.size() < 4) return "<no reply from the oracle>";
  uint32_t got = static_cast<unsigned char>(reply[0]) | static_cast<unsigned char>(reply[1]) << 8 |
                 static_cast<unsigned char>(reply[2]) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(reply[3])) << 24;
  if (got != reply.size() - 4) return "<the oracle read no ISO-2022-JP text>";
  return reply.substr(4);
}

class Oracle : public testing::Test {
protected:
  void SetUp() override {
    // The oracle is required: without it these tests fail rather than pass unchecked.
    ASSERT_TRUE(FileExists(Corpus(kCodeSjis))) << "the kconv_oracle fixture wrote no corpus";
  }
  static std::string Corpus(CharCode code) { return OracleFile(std::string("corpus.") + kSuffix[code]); }

  ScratchFolder work;
};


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
        EXPECT_TRUE(JisAsText(result) == ReadWholeFile(OracleFile("corpus.txt"))) << from << "->" << to;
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
  EXPECT_EQ(ConvertFileCode(Corpus(kCodeUtf8).c_str(), unused.c_str(), 0, 0), kCodeUtf8);
  EXPECT_FALSE(FileExists(unused));
}

// Japanese UTF-8 is named whole, sliced at any offset (so that it starts with followers and
// ends inside a character) and behind a mark; slices of the other byte codes never are.
TEST_F(Oracle, DetectionNamesUtf8SlicesAndNoOtherCode) {
  Bytes texts[6];
  for (CharCode c = 1; c <= 5; ++c) texts[c] = ReadWholeFile(Corpus(c));
  for (size_t length : {12u, 40u, 333u, 4097u, 65536u}) {
    for (size_t offset = 0; offset < 4000; offset += 397) {
      Bytes slice = texts[kCodeUtf8].substr(offset, length);
      EXPECT_EQ(DetectCode(BytesOf(slice), LengthOf(slice)), kCodeUtf8) << offset << "+" << length;
      Bytes marked = "\xEF\xBB\xBF" + slice;
      EXPECT_EQ(DetectCode(BytesOf(marked), LengthOf(marked)), kCodeUtf8) << offset << "+" << length;
      for (CharCode other : {kCodeSjis, kCodeEuc, kCodeJis, kCodeUcs2}) {
        Bytes piece = texts[other].substr(offset, length);
        EXPECT_NE(DetectCode(BytesOf(piece), LengthOf(piece)), kCodeUtf8) << other << " " << offset << "+" << length;
      }
    }
  }
  int32_t written = 0;
  CodeBuffer sjis(ConvertCode(BytesOf(texts[kCodeUtf8]), LengthOf(texts[kCodeUtf8]), kCodeAuto, kCodeSjis, &written));
  ASSERT_TRUE(sjis);
  EXPECT_TRUE(Bytes(reinterpret_cast<char*>(sjis.get()), static_cast<size_t>(written)) == texts[kCodeSjis])
      << "detected UTF-8 converts as named UTF-8";
}

// Slices of the real corpus in every code, from anywhere in it: the file's detection, which reads
// it a view at a time, and a detector fed pieces that cut characters give the answer the whole
// slice gets in memory.
TEST_F(Oracle, StreamedDetectionAnswersAsWholeOnCorpusSlices) {
  std::string file = work / "slice";
  for (CharCode code = 1; code <= 5; ++code) {
    Bytes text = ReadWholeFile(Corpus(code));
    ASSERT_FALSE(text.empty()) << code;
    for (size_t offset : {size_t{0}, size_t{1}, size_t{4095}, text.size() / 2 + 3}) {
      for (size_t length : {size_t{333}, size_t{65537}, size_t{200001}, text.size()}) {
        Bytes slice = text.substr(offset, length);
        CharCode whole = DetectCode(BytesOf(slice), LengthOf(slice));
        if (offset == 0 && length == text.size()) {
          EXPECT_EQ(whole, code) << "the whole corpus";
        }
        CodeDetector detector;
        for (size_t at = 0; at < slice.size(); at += 4093) {
          detector.Take(BytesOf(slice) + at, static_cast<int32_t>(std::min<size_t>(4093, slice.size() - at)));
        }
        EXPECT_EQ(detector.Answer(), whole) << code << " " << offset << "+" << length;
        WriteWholeFile(file, slice);
        EXPECT_EQ(ConvertFileCodeInWindows(file.c_str(), "unused", kCodeAuto, kCodeAuto, 64 << 10), whole)
            << code << " " << offset << "+" << length;
      }
    }
  }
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

// The fused passes take only texts of 8 MB and more (and, once their tables are learnt, of
// 64 KB and more): each source here is the oracle's corpus over and over, past 8 MB, which
// Python's codecs convert as they convert one copy.
class FastPathOracle : public testing::Test {
protected:
  static constexpr size_t kLearningSize = 8 << 20;

  void SetUp() override {
    // Shift_JIS is the shortest form, so as many copies carry every form past the passes' start.
    size_t shortest = ReadWholeFile(OracleFile("corpus.sjis")).size();
    ASSERT_GT(shortest, 0u) << "the kconv_oracle fixture wrote no corpus";
    copies = kLearningSize / shortest + 1;
  }
  // The corpus in the given code, the same number of times in every code.
  std::string Repeated(CharCode code) {
    std::string name = work / (std::string("long.") + kSuffix[code]);
    Bytes once = ReadWholeFile(OracleFile(std::string("corpus.") + kSuffix[code]));
    Bytes text;
    for (size_t i = 0; i < copies; ++i) text += once;
    WriteWholeFile(name, text);
    return name;
  }

  size_t copies = 0;

  ScratchFolder work;
};

TEST_F(FastPathOracle, EveryFusedRouteMatchesPythonCodecs) {
  const std::pair<CharCode, CharCode> routes[] = {{kCodeSjis, kCodeUtf8}, {kCodeSjis, kCodeUcs2}, {kCodeEuc, kCodeUcs2}, {kCodeEuc, kCodeUtf8},
                                                  {kCodeJis, kCodeUcs2},  {kCodeJis, kCodeUtf8}, {kCodeUcs2, kCodeSjis},
                                                  {kCodeUtf8, kCodeSjis}, {kCodeUcs2, kCodeEuc},  {kCodeUtf8, kCodeEuc}};
  for (auto [from, to] : routes) {
    std::string in = Repeated(from), expected = Repeated(to);
    Bytes source = ReadWholeFile(in);
    ASSERT_GE(source.size(), kLearningSize) << from << "->" << to;
    std::string out = work / ("out." + std::to_string(from) + std::to_string(to));
    int32_t written = ConvertFileCode(in.c_str(), out.c_str(), from, to);
    Bytes result = ReadWholeFile(out), oracle = ReadWholeFile(expected);
    EXPECT_EQ(written, LengthOf(result)) << from << "->" << to;
    size_t at = 0;
    while (at < result.size() && at < oracle.size() && result[at] == oracle[at]) ++at;
    EXPECT_TRUE(result == oracle) << from << "->" << to << ": first difference at byte " << at << " of "
                                  << oracle.size();
    // The route's pass was learnt and takes this text itself rather than leaving it to the steps.
    FusedPass pass = FindFusedPass(from, to, false);
    ASSERT_NE(pass, nullptr) << from << "->" << to;
    // A piece of whole lines: in UTF-16 the unit after the first line feed past 64 KB.
    Bytes lineFeed = from == kCodeUcs2 ? Bytes("\n\0", 2) : Bytes("\n");
    size_t end = source.find(lineFeed, 64 * 1024);
    while (end != Bytes::npos && end % lineFeed.size() != 0) end = source.find(lineFeed, end + 1);
    ASSERT_NE(end, Bytes::npos);
    end += lineFeed.size();
    Bytes room(8 * end, '\0');
    FusedPiece piece = pass(BytesOf(source), static_cast<int32_t>(end), 64 * 1024,
                            reinterpret_cast<BYTE*>(&room[0]), room.size());
    EXPECT_GT(piece.read, 0) << from << "->" << to;
  }
}

// The shipped sample is what its generator writes, and it converts like Python's codecs say.
TEST(Sample, IsGeneratedAndConverts) {
  std::string generated = OracleFile("sample.sjis");
  std::string expected = OracleFile("sample.utf8");
  ASSERT_TRUE(FileExists(generated) && FileExists(expected)) << "the kconv_oracle fixture wrote no sample";
  std::string shipped = SourcePath("samples/sample.sjis");
  EXPECT_TRUE(ReadWholeFile(generated) == ReadWholeFile(shipped));
  ScratchFolder work;
  std::string utf8 = work / "sample.utf8";
  EXPECT_EQ(ConvertFileCode(shipped.c_str(), utf8.c_str(), 0, kCodeUtf8), LengthOf(ReadWholeFile(expected)));
  EXPECT_TRUE(ReadWholeFile(utf8) == ReadWholeFile(expected));
}

}  // namespace
