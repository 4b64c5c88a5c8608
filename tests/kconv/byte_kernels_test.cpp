// The vector kernels take over most of EUC-JP and ISO-2022-JP to Shift_JIS; these tests hold the
// converters to a byte-at-a-time model of the rules on text built to cut characters, pairs and
// mode sequences at every 16-byte lane and at the kernels' give-back points.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "kconv/byte_kernels.h"
#include "kconv/jis_codes.h"
#include "kconv_test_support.h"
#include "kernel_sets.h"
#include "plain_readers.h"
#include "platform/win.h"

namespace {

// Pieces of text: mostly plain characters, with a share of the rough ones that stop a kernel.
struct Pieces {
  std::mt19937 random;
  int roughPercent;

  int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
  bool Rough() { return Pick(1, 100) <= roughPercent; }

  Bytes EucCharacter() {
    if (Rough()) {
      switch (Pick(0, 3)) {
        case 0: return Bytes(1, static_cast<char>(Pick(0x80, 0xFF))) + static_cast<char>(Pick(0, 0x7F));  // pair takes ASCII
        case 1: return Bytes(1, static_cast<char>(Pick(0x80, 0xA0)));                                      // lone odd byte
        case 2: return Bytes(1, '\0');
        default: return Bytes(1, static_cast<char>(Pick(0, 255)));
      }
    }
    switch (Pick(0, 9)) {
      case 0: case 1: case 2: return Bytes(1, static_cast<char>(Pick(0x20, 0x7E)));
      case 3: return Bytes("\x8E") + static_cast<char>(Pick(0xA1, 0xDF));
      default: return Bytes(1, static_cast<char>(Pick(0xA1, 0xFE))) + static_cast<char>(Pick(0xA1, 0xFE));
    }
  }

  // Shift_JIS: ASCII, pairs (lead bytes of both ranges, trails of all three), half-width katakana;
  // rough: the IBM rows, a lead without a trail, the bytes that stand alone.
  Bytes SjisCharacter() {
    auto c = [](int b) { return static_cast<char>(b); };
    if (Rough()) {
      switch (Pick(0, 4)) {
        case 0: return Bytes{c(Pick(0xFA, 0xFC)), c(Pick(0x40, 0xFC))};
        case 1: return Bytes{c(Pick(0x81, 0x9F)), c(Pick(0, 1) ? Pick(0x00, 0x3F) : Pick(0xFD, 0xFF))};
        case 2: return Bytes{c(Pick(0xE0, 0xEF)), '\x7F'};
        case 3: return Bytes(1, c(Pick(0, 1) ? 0x80 : Pick(0xFD, 0xFF)));
        default: return Bytes(1, c(Pick(0, 255)));
      }
    }
    int trail = Pick(0, 2) == 0 ? Pick(0x40, 0x7E) : Pick(0, 1) ? Pick(0x80, 0x9E) : Pick(0x9F, 0xFC);
    switch (Pick(0, 9)) {
      case 0: case 1: case 2: return Bytes(1, c(Pick(0x20, 0x7E)));
      case 3: return Bytes(1, c(Pick(0xA0, 0xDF)));
      case 4: return Bytes{c(Pick(0xE0, 0xF9)), c(trail)};
      default: return Bytes{c(Pick(0x81, 0x9F)), c(trail)};
    }
  }

  Bytes JisRun() {
    static const char* const kSequences[] = {"\x1B$B", "\x1B$@", "\x1B(B", "\x1B(J", "\x1B(I"};
    static const char* const kBadSequences[] = {"\x1B", "\x1B$", "\x1B(", "\x1B$A", "\x1B(X", "\x1B\x1B$B"};
    Bytes run = Rough() ? kBadSequences[Pick(0, 5)] : kSequences[Pick(0, 4)];
    bool two = run.size() >= 3 && run[run.size() - 2] == '$';
    int characters = Pick(0, 6);
    for (int k = 0; k < characters; ++k) {
      if (two) {
        run += static_cast<char>(Pick(0x21, 0x7E));
        if (Rough()) {
          if (Pick(0, 1)) run += static_cast<char>(Pick(0x80, 0xFF));  // high byte in a pair
          else run += "\x1B";                                         // ESC as a second byte
        } else {
          run += static_cast<char>(Pick(0x21, 0x7E));
        }
      } else {
        run += static_cast<char>(Rough() ? Pick(0, 255) : Pick(0x20, 0x7E));
      }
    }
    if (two && Rough()) run += static_cast<char>(Pick(0x21, 0x7E));  // odd run
    return run;
  }
};

enum Source { kEucSource, kJisSource, kSjisSource };

Bytes MakeText(Source source, int roughPercent, size_t size, unsigned seed) {
  Pieces pieces{std::mt19937(seed), roughPercent};
  Bytes text;
  while (text.size() < size) {
    text += source == kJisSource ? pieces.JisRun() : source == kSjisSource ? pieces.SjisCharacter() : pieces.EucCharacter();
  }
  text.resize(size);
  return text;
}

// A converter that a kernel serves, and the byte-at-a-time model it is held to.
struct KernelRoute {
  const char* name;
  Source source;
  BYTE* (*convert)(const BYTE*, int32_t, int32_t*);
  Bytes (*model)(const Bytes&);
};

const KernelRoute kEucToSjisRoute = {"euc->sjis", kEucSource, EucToSjis, PlainEucToSjis};
const KernelRoute kJisToSjisRoute = {"jis->sjis", kJisSource, JisToSjis, PlainJisToSjis};
const KernelRoute kSjisToEucRoute = {"sjis->euc", kSjisSource, SjisToEuc, PlainSjisToEuc};
const KernelRoute kSjisToJisRoute = {"sjis->jis", kSjisSource, SjisToJis, [](const Bytes& in) { return PlainSjisToJis(in); }};
const KernelRoute kEucToJisRoute = {"euc->jis", kEucSource, EucToJis, [](const Bytes& in) { return PlainEucToJis(in); }};
const KernelRoute kJisToEucRoute = {"jis->euc", kJisSource, JisToEuc, PlainJisToEuc};

struct KernelCase {
  const char* name;
  const KernelRoute* route;
  int roughPercent;
  size_t size;
};

void PrintTo(const KernelCase& c, std::ostream* os) { *os << c.name; }

const KernelCase kKernelCases[] = {
    {"euc plain", &kEucToSjisRoute, 0, 40000},
    {"euc now and then rough", &kEucToSjisRoute, 1, 40000},
    {"euc rough", &kEucToSjisRoute, 20, 40000},
    {"jis plain", &kJisToSjisRoute, 0, 40000},
    {"jis now and then rough", &kJisToSjisRoute, 2, 40000},
    {"jis rough", &kJisToSjisRoute, 25, 40000},
    {"sjis to euc plain", &kSjisToEucRoute, 0, 40000},
    {"sjis to euc now and then rough", &kSjisToEucRoute, 1, 40000},
    {"sjis to euc rough", &kSjisToEucRoute, 20, 40000},
    {"sjis to jis plain", &kSjisToJisRoute, 0, 40000},
    {"sjis to jis now and then rough", &kSjisToJisRoute, 1, 40000},
    {"sjis to jis rough", &kSjisToJisRoute, 20, 40000},
    {"euc to jis plain", &kEucToJisRoute, 0, 40000},
    {"euc to jis now and then rough", &kEucToJisRoute, 1, 40000},
    {"euc to jis rough", &kEucToJisRoute, 20, 40000},
    {"jis to euc plain", &kJisToEucRoute, 0, 40000},
    {"jis to euc now and then rough", &kJisToEucRoute, 2, 40000},
    {"jis to euc rough", &kJisToEucRoute, 25, 40000},
};

class KernelCases : public testing::TestWithParam<KernelCase> {};

// Every length up to a few blocks and every start offset of a long text, so that each kind of
// character, pair and sequence lies across a block's end and at the source's end (the kernels
// into EUC-JP and ISO-2022-JP start only where 72 and 128 bytes are left).
TEST_P(KernelCases, ConvertersFollowTheRulesWhereverTheTextIsCut) {
  const KernelCase& c = GetParam();
  for (unsigned seed = 1; seed <= 3; ++seed) {
    Bytes text = MakeText(c.route->source, c.roughPercent, c.size, seed);
    ASSERT_EQ(RunConverter(c.route->convert, text), c.route->model(text)) << "seed " << seed;
    for (size_t length = 0; length <= 200; length += length < 70 ? 1 : 3) {
      for (size_t start = 0; start < 40; start += 3) {
        Bytes piece = text.substr(start * 7, length);
        ASSERT_EQ(RunConverter(c.route->convert, piece), c.route->model(piece)) << "seed " << seed << ": " << Hex(piece);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, KernelCases, testing::ValuesIn(kKernelCases));

// The sets this processor runs; the tests of the kernels skip where it runs none.
std::vector<KernelSet> UsableKernelSets() {
  std::vector<KernelSet> usable;
  for (const KernelSet& set : kKernelSets) {
    if (win::IsProcessorFeaturePresent(set.feature)) usable.push_back(set);
  }
  return usable;
}

// On plain text a kernel stops at most a block of 64 bytes, and the two bytes a mode sequence
// may reach into the next one, before the end.
constexpr size_t kPlainReach = 64 + 2;

// Lays out the start of text with a kernel, in calls of at most eight words, and checks every
// bit against the model up to where it stopped: a character boundary, with the model's mode.
void CheckLayoutStop(const KernelSet& set, const Bytes& text, bool mustCarryOn) {
  PlainLayout model = PlainJisLayout(text);
  JisMode mode = kSingleByteMode;
  size_t at = 0;
  for (;;) {
    JisLayout layout[8];
    int32_t span = static_cast<int32_t>(std::min<size_t>(text.size() - at, 64 * 8 + 2));
    int32_t laid = set.jisLayout(BytesOf(text) + at, span, mode, layout);
    ASSERT_GE(laid, 0);
    ASSERT_LE(laid, span);
    if (laid == 0) break;
    for (int32_t k = 0; k < (laid + 63) / 64 * 64; ++k) {
      const JisLayout& word = layout[k / 64];
      char kind = word.starts >> (k % 64) & 1 ? (word.pairs >> (k % 64) & 1 ? 'p' : word.singleModeFeeds >> (k % 64) & 1 ? 'f' : 's') : '.';
      char expected = k < laid ? model.kinds[at + k] : '.';
      ASSERT_EQ(kind, expected) << set.name << " byte " << at + k << ": " << Hex(text.substr(at, laid));
    }
    at += laid;
    ASSERT_EQ(model.boundary[at - 1], '1') << set.name << " stopped inside a character at " << at;
    // Before a mode sequence the mode it reports is moot.
    if (at < text.size() && text[at] != '\x1B') {
      ASSERT_EQ('0' + mode, model.modeAfter[at - 1]) << set.name;
    }
  }
  if (mustCarryOn) {
    EXPECT_GT(at + kPlainReach, text.size()) << set.name;
  }
}

// The mode of ISO-2022-JP that the model's text ends in.
int ModelModeAfter(const Bytes& jis) {
  size_t at = jis.rfind('\x1B');
  return at == Bytes::npos ? kSingleByteMode : JisSequenceMode(jis, at);
}

// Runs a kernel of the route from the start of text into a room of its own (the converter's,
// followed by guard bytes that must stay as they are) and checks what it took: a character
// boundary, after which the rest converts on its own (from the mode the kernel reports, where
// the route has modes). Returns what it took.
int32_t CheckKernelStop(const KernelSet& set, const KernelRoute& route, const Bytes& text) {
  static const char* const kModeSequence[] = {"\x1B(B", "\x1B$B", "\x1B(I"};
  size_t factor = &route == &kSjisToJisRoute ? 4 : &route == &kEucToJisRoute ? 3 : &route == &kSjisToEucRoute || &route == &kJisToEucRoute ? 2 : 1;
  size_t room = factor * text.size();
  Bytes out(room + 64, '\x5A');
  BYTE* start = reinterpret_cast<BYTE*>(&out[0]);
  BYTE* o = start;
  JisMode mode = kSingleByteMode;
  const BYTE* source = BytesOf(text);
  int32_t length = LengthOf(text);
  int32_t taken = &route == &kEucToSjisRoute   ? set.eucToSjis(source, length, o)
                  : &route == &kJisToSjisRoute ? set.jisToSjis(source, length, mode, o)
                  : &route == &kSjisToEucRoute ? set.sjisToEuc(source, length, o)
                  : &route == &kSjisToJisRoute ? set.sjisToJis(source, length, mode, o)
                  : &route == &kEucToJisRoute  ? set.eucToJis(source, length, mode, o)
                                               : set.jisToEuc(source, length, mode, o);
  EXPECT_GE(taken, 0) << set.name << " " << route.name;
  EXPECT_LE(taken, length) << set.name << " " << route.name;
  EXPECT_EQ(out.substr(room), Bytes(64, '\x5A')) << set.name << " " << route.name << " wrote past its room";
  Bytes written = out.substr(0, static_cast<size_t>(o - start));
  Bytes head = text.substr(0, static_cast<size_t>(taken));
  Bytes rest = text.substr(static_cast<size_t>(taken));
  if (&route == &kSjisToJisRoute || &route == &kEucToJisRoute) {
    // Into ISO-2022-JP the mode is the one written so far.
    auto model = [&](const Bytes& in, int from, bool closed) {
      return &route == &kSjisToJisRoute ? PlainSjisToJis(in, from, closed) : PlainEucToJis(in, from, closed);
    };
    // A pair given back may leave the sequence of its run written, and the mode its mode.
    static const char* const kEnter[] = {"\x1B(J", "\x1B$B", "\x1B(I"};
    Bytes modelHead = model(head, kSingleByteMode, false);
    Bytes extra = written.size() > modelHead.size() ? written.substr(modelHead.size()) : Bytes();
    EXPECT_EQ(written.substr(0, modelHead.size()), modelHead) << set.name << " " << route.name;
    EXPECT_TRUE(extra.empty() || extra == kEnter[mode]) << set.name << " " << route.name << ": " << Hex(extra);
    if (extra.empty()) {
      EXPECT_EQ(mode, ModelModeAfter(modelHead)) << set.name << " " << route.name;
    }
    EXPECT_EQ(written + model(rest, mode, true), model(text, kSingleByteMode, true)) << set.name << " " << route.name;
  } else if (route.source == kJisSource) {
    EXPECT_EQ(written, route.model(head)) << set.name << " " << route.name;
    EXPECT_EQ(written + route.model(kModeSequence[mode] + rest), route.model(text)) << set.name << " " << route.name;
  } else {
    EXPECT_EQ(written, route.model(head)) << set.name << " " << route.name;
    EXPECT_EQ(written + route.model(rest), route.model(text)) << set.name << " " << route.name;
  }
  return taken;
}

const KernelRoute* const kKernelRoutes[] = {&kEucToSjisRoute, &kJisToSjisRoute, &kSjisToEucRoute,
                                            &kSjisToJisRoute, &kEucToJisRoute,  &kJisToEucRoute};

// The converters above run the widest kernels only; this holds every kernel set this processor
// has to its contract, on plain text (which it must carry to within a block of the end, or two
// for the kernels into ISO-2022-JP) and on text whose rough places stop it anywhere.
TEST(ByteKernels, EachSetStopsOnACharacterBoundary) {
  std::vector<KernelSet> usable = UsableKernelSets();
  if (usable.empty()) GTEST_SKIP() << "this processor runs the converters without the kernels";
  for (const KernelSet& set : usable) {
    for (const KernelRoute* route : kKernelRoutes) {
      Bytes plain = MakeText(route->source, 0, 20000, 7);
      int32_t reach = static_cast<int32_t>(route == &kSjisToJisRoute || route == &kEucToJisRoute ? 2 * 64 : kPlainReach);
      EXPECT_GT(CheckKernelStop(set, *route, plain), LengthOf(plain) - reach) << set.name << " " << route->name;
      for (unsigned seed = 1; seed <= 300; ++seed) CheckKernelStop(set, *route, MakeText(route->source, 1, 3000, seed));
    }
    CheckLayoutStop(set, MakeText(kJisSource, 0, 20000, 7), true);
    for (unsigned seed = 1; seed <= 300; ++seed) CheckLayoutStop(set, MakeText(kJisSource, 2, 3000, seed), false);
  }
}

// The places where a kernel's reading turns: each snippet at every offset across the first two
// blocks of a text of plain characters, through the converter and through every kernel set.
struct KernelEdge {
  const char* name;
  const KernelRoute* route;
  Bytes snippet;
};

void PrintTo(const KernelEdge& c, std::ostream* os) { *os << c.route->name << ": " << c.name; }

// The Shift_JIS snippets both kernels from Shift_JIS meet; each route's own follow.
struct Snippet {
  const char* name;
  Bytes snippet;
};

const Snippet kSjisSnippets[] = {
    {"a pair", "\x88\x9F"},
    {"a run of leads of odd length", "\x81\x81\x81\x40"},
    {"an IBM extension", "\xFA\x40\xFC\x4B"},
    {"a lead without a trail", "\x81\x20"},
    {"a lead at the end", "\x88"},
};

const KernelEdge kKernelEdges[] = {
    {"trails about 0x9F", &kSjisToEucRoute, "\x9F\x9E\x9F\x9F\xE0\x80\xEF\x7E"},
    {"the user rows", &kSjisToEucRoute, "\xF0\x40\xF9\xFC"},
    {"a lead before 0x7F", &kSjisToEucRoute, "\x81\x7F"},
    {"katakana", &kSjisToEucRoute, "\xA0\xB1\xDF"},
    {"bytes that stand alone", &kSjisToEucRoute, "\x80\xFD\xFE\xFF"},
    {"pair, katakana, ASCII in turn", &kSjisToJisRoute, "\x88\x9F\xB1" "a\x88\x9F\xB1" "a"},
    {"bytes that become blanks", &kSjisToJisRoute, "\x80\xFD\xFF"},
    {"a pair", &kEucToJisRoute, "\xB0\xA1"},
    {"katakana", &kEucToJisRoute, "\x8E\xB1\x8E\xDF"},
    {"pair, katakana, ASCII in turn", &kEucToJisRoute, "\xB0\xA1\x8E\xB1" "a\xB0\xA1\x8E\xB1" "a"},
    {"JIS X 0212", &kEucToJisRoute, "\x8F\xA2\xAF\x8F\xF3\xF3"},
    {"a byte that makes no pair", &kEucToJisRoute, "\xB0" "a"},
    {"a single shift without its byte", &kEucToJisRoute, "\x8E" "a"},
    {"a byte of 0x80 at the end", &kEucToJisRoute, "\xB0"},
    {"two-byte text", &kJisToEucRoute, "\x1B$B\x30\x21\x30\x22\x1B(B"},
    {"katakana", &kJisToEucRoute, "\x1B(I\xB1\x31\x0D\x0A\x1B(J"},
    {"a sequence cut by the end", &kJisToEucRoute, "\x1B$"},
    {"an unknown sequence", &kJisToEucRoute, "\x1B(X"},
    {"a control in a pair", &kJisToEucRoute, "\x1B$B\x30\x0A\x30\x21\x1B(B"},
    {"a pair cut by the end", &kJisToEucRoute, "\x1B$B\x30"},
};

class KernelEdges : public testing::TestWithParam<KernelEdge> {};

TEST_P(KernelEdges, ReadTheSameWhereverTheyFall) {
  const KernelEdge& edge = GetParam();
  Pieces plain{std::mt19937(11), 0};
  Bytes filler;
  while (filler.size() < 400) {
    Source source = edge.route->source;
    filler += source == kJisSource ? plain.JisRun() : source == kSjisSource ? plain.SjisCharacter() : plain.EucCharacter();
  }
  // The snippet after offset ASCII bytes and before plain text, and at the end of a text.
  std::vector<KernelSet> usable = UsableKernelSets();
  for (size_t offset = 0; offset <= 140; ++offset) {
    Bytes head(offset, 'a');
    Bytes text = head + edge.snippet + filler.substr(0, 300);
    Bytes atEnd = filler.substr(0, 200) + head + edge.snippet;
    for (const Bytes& t : {text, atEnd}) {
      ASSERT_EQ(RunConverter(edge.route->convert, t), edge.route->model(t)) << "offset " << offset << ": " << Hex(t);
      for (const KernelSet& set : usable) CheckKernelStop(set, *edge.route, t);
    }
    if (HasFailure()) break;
  }
}

std::vector<KernelEdge> AllKernelEdges() {
  std::vector<KernelEdge> edges;
  for (const KernelRoute* route : {&kSjisToEucRoute, &kSjisToJisRoute}) {
    for (const Snippet& s : kSjisSnippets) edges.push_back({s.name, route, s.snippet});
  }
  edges.insert(edges.end(), std::begin(kKernelEdges), std::end(kKernelEdges));
  return edges;
}

INSTANTIATE_TEST_SUITE_P(Table, KernelEdges, testing::ValuesIn(AllKernelEdges()));

// The UTF-16LE unit at byte k.
uint32_t UnitAt(const BYTE* text, size_t k) { return text[k] | static_cast<uint32_t>(text[k + 1]) << 8; }

// A unit below 0x10000 as UTF-8, one to three bytes.
Bytes ModelUtf8(uint32_t unit) {
  if (unit < 0x80) return Bytes(1, static_cast<char>(unit));
  if (unit < 0x800) return {static_cast<char>(0xC0 | unit >> 6), static_cast<char>(0x80 | (unit & 0x3F))};
  return {static_cast<char>(0xE0 | unit >> 12), static_cast<char>(0x80 | (unit >> 6 & 0x3F)),
          static_cast<char>(0x80 | (unit & 0x3F))};
}

// UTF-16LE text of units picked around the bounds of each UTF-8 length, in runs of one kind, with
// a surrogate now and then (surrogatePercent of the runs).
Bytes MakeUtf16Text(size_t units, int surrogatePercent, unsigned seed) {
  static const uint32_t kRanges[][2] = {{0, 0x7F}, {0x70, 0x90}, {0x80, 0x7FF}, {0x7F0, 0x810},
                                        {0x800, 0xD7FF}, {0xE000, 0xFFFF}, {0x3000, 0x9FFF}};
  std::mt19937 random(seed);
  auto pick = [&](uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(random); };
  Bytes text;
  while (text.size() < 2 * units) {
    bool surrogate = pick(1, 100) <= static_cast<uint32_t>(surrogatePercent);
    const uint32_t* range = kRanges[pick(0, 6)];
    for (uint32_t run = pick(1, 12); run > 0; --run) {
      uint32_t unit = surrogate ? pick(0xD800, 0xDFFF) : pick(range[0], range[1]);
      text += static_cast<char>(unit & 0xFF);
      text += static_cast<char>(unit >> 8);
    }
  }
  text.resize(2 * units);
  return text;
}

// The UTF-16 kernels convert whole units up to the first step that holds a surrogate, write
// only inside two bytes per source byte, and leave the rest to the converter, whose results
// they must not change.
TEST(ByteKernels, Utf16KernelsStopBeforeSurrogatesAndStayInTheirRoom) {
  const struct {
    const char* name;
    size_t units;
    int surrogatePercent;
  } kTexts[] = {{"short", 7, 0}, {"one step", 8, 0}, {"odd steps", 61, 0}, {"long", 5000, 0},
                {"now and then a surrogate", 5000, 2}, {"many surrogates", 3000, 30}};
  std::vector<KernelSet> usable = UsableKernelSets();
  if (usable.empty()) GTEST_SKIP() << "this processor runs the converters without the kernels";
  for (const KernelSet& set : usable) {
    for (const auto& t : kTexts) {
      for (unsigned seed = 1; seed <= 20; ++seed) {
        Bytes text = MakeUtf16Text(t.units, t.surrogatePercent, seed);
        for (size_t start = 0; start < 20 && start < text.size(); start += 2) {
          const BYTE* source = BytesOf(text) + start;
          int32_t length = LengthOf(text) - static_cast<int32_t>(start);
          Bytes out(2 * static_cast<size_t>(length) + 16, '\x5A');
          BYTE* first = reinterpret_cast<BYTE*>(&out[0]);
          BYTE* o = first;
          int32_t taken = set.utf16ToUtf8(source, length, o);
          ASSERT_EQ(taken % 2, 0) << set.name << " " << t.name;
          ASSERT_LE(taken, length);
          Bytes expected;
          bool surrogateAhead = false;
          for (int32_t k = 0; k + 1 < length; k += 2) {
            uint32_t unit = UnitAt(source, static_cast<size_t>(k));
            if (k < taken) {
              expected += ModelUtf8(unit);
            } else if (k < taken + 16 && (unit & 0xF800) == 0xD800) {
              surrogateAhead = true;
            }
          }
          ASSERT_EQ(Bytes(reinterpret_cast<char*>(first), static_cast<size_t>(o - first)), expected)
              << set.name << " " << t.name << " seed " << seed;
          EXPECT_TRUE(surrogateAhead || length - taken < 16) << set.name << " stopped early at " << taken;
          EXPECT_EQ(out.substr(2 * static_cast<size_t>(length)), Bytes(16, '\x5A')) << set.name << " wrote past its room";
        }
        // The whole converter, kernel and its own loop, on text without surrogates or a mark.
        uint32_t head = UnitAt(BytesOf(text), 0);
        if (t.surrogatePercent == 0 && head != 0xFEFF && head != 0xFFFE) {
          Bytes whole;
          for (size_t k = 0; k + 1 < text.size(); k += 2) {
            whole += ModelUtf8(UnitAt(BytesOf(text), k));
          }
          EXPECT_EQ(Utf16ToUtf8Whole(text), whole) << t.name << " seed " << seed;
        }
      }
    }
  }
}

// The character of one to three bytes at text[at], as the converter's own loop reads it: its unit
// and length, or length 0 for anything that loop leaves to the general reader.
struct BasicUtf8 {
  uint32_t unit;
  size_t length;
};

BasicUtf8 ReadBasicUtf8(const Bytes& text, size_t at) {
  auto byte = [&](size_t k) { return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u; };
  auto follows = [&](size_t k) { return at + k < text.size() && (byte(k) & 0xC0) == 0x80; };
  uint32_t b = byte(0);
  if (b < 0x80) return {b, 1};
  if (b >= 0xC2 && b <= 0xDF && follows(1)) return {(b & 0x1F) << 6 | (byte(1) & 0x3F), 2};
  if (b >= 0xE0 && b <= 0xEF && follows(1) && follows(2)) {
    uint32_t unit = (b & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    bool overlongOrSurrogate = unit < 0x800 || (unit >= 0xD800 && unit <= 0xDFFF);
    if (!overlongOrSurrogate) return {unit, 3};
  }
  return {0, 0};
}

// UTF-8 in runs of one kind: ASCII, two and three bytes (overlong forms and surrogate values
// among them, which the kernels leave alone), and in roughPercent of the runs four-byte forms, lone leads and followers, cut
// sequences.
Bytes MakeUtf8Text(size_t size, int roughPercent, unsigned seed) {
  std::mt19937 random(seed);
  auto pick = [&](uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(random); };
  auto c = [](uint32_t b) { return static_cast<char>(b); };
  Bytes text;
  while (text.size() < size) {
    bool rough = pick(1, 100) <= static_cast<uint32_t>(roughPercent);
    uint32_t kind = pick(0, 2);
    for (uint32_t run = pick(1, 10); run > 0; --run) {
      if (rough) {
        switch (pick(0, 4)) {
          case 0: text += {c(pick(0xF0, 0xFF)), c(pick(0x80, 0xBF)), c(pick(0x80, 0xBF)), c(pick(0x80, 0xBF))}; break;
          case 1: text += c(pick(0x80, 0xBF)); break;
          case 2: text += {c(pick(0xE0, 0xEF)), c(pick(0x80, 0xBF))}; break;
          case 3: text += c(pick(0xF0, 0xFF)); break;
          default: text += c(pick(0xC0, 0xDF)); break;
        }
      } else if (kind == 0) {
        text += c(pick(0, 0x7F));
      } else if (kind == 1) {
        text += {c(pick(0xC0, 0xDF)), c(pick(0x80, 0xBF))};
      } else {
        text += {c(pick(0xE0, 0xEF)), c(pick(0x80, 0xBF)), c(pick(0x80, 0xBF))};
      }
    }
  }
  text.resize(size);
  return text;
}

// The UTF-8 kernels take whole characters of one to three bytes, decoded as the converter's own
// loop decodes them, stop only near a character that loop leaves to the general reader or one
// led by 0xE0 or 0xED (which the kernels leave to the loop, as only there overlong forms and
// surrogates hide), and write only inside two bytes per source byte.
void CheckUtf8KernelReads(const KernelSet& set, const Bytes& text, const std::string& name) {
  Bytes out(2 * text.size() + 16, '\x5A');
  BYTE* first = reinterpret_cast<BYTE*>(&out[0]);
  BYTE* o = first;
  int32_t taken = set.utf8ToUtf16(BytesOf(text), LengthOf(text), o);
  ASSERT_GE(taken, 0);
  ASSERT_LE(static_cast<size_t>(taken), text.size());
  Bytes expected;
  size_t at = 0;
  for (; at < static_cast<size_t>(taken); at += ReadBasicUtf8(text, at).length) {
    BasicUtf8 c = ReadBasicUtf8(text, at);
    ASSERT_NE(c.length, 0u) << set.name << " " << name << " took a rough character at " << at;
    expected += static_cast<char>(c.unit & 0xFF);
    expected += static_cast<char>(c.unit >> 8);
  }
  ASSERT_EQ(at, static_cast<size_t>(taken)) << set.name << " " << name << " stopped inside a character";
  ASSERT_EQ(Bytes(reinterpret_cast<char*>(first), static_cast<size_t>(o - first)), expected) << set.name << " " << name;
  bool roughAhead = false;
  for (; at < text.size() && at < static_cast<size_t>(taken) + 16; at += ReadBasicUtf8(text, at).length) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    if (ReadBasicUtf8(text, at).length == 0 || lead == 0xE0 || lead == 0xED) {
      roughAhead = true;
      break;
    }
  }
  EXPECT_TRUE(roughAhead || text.size() - taken < 16) << set.name << " " << name << " stopped early at " << taken;
  EXPECT_EQ(out.substr(2 * text.size()), Bytes(16, '\x5A')) << set.name << " " << name << " wrote past its room";
}

TEST(ByteKernels, Utf8KernelsTakeOnlyBasicCharacters) {
  const struct {
    const char* name;
    size_t size;
    int roughPercent;
  } kTexts[] = {{"short", 15, 0}, {"one step", 16, 0}, {"odd steps", 61, 0}, {"long", 9000, 0},
                {"now and then rough", 9000, 2}, {"rough", 3000, 30}};
  std::vector<KernelSet> usable = UsableKernelSets();
  if (usable.empty()) GTEST_SKIP() << "this processor runs the converters without the kernels";
  for (const KernelSet& set : usable) {
    for (const auto& t : kTexts) {
      for (unsigned seed = 1; seed <= 20; ++seed) {
        Bytes whole = MakeUtf8Text(t.size, t.roughPercent, seed);
        for (size_t start = 0; start < 7 && start < whole.size(); ++start) {
          ASSERT_NO_FATAL_FAILURE(CheckUtf8KernelReads(set, whole.substr(start), t.name + (" seed " + std::to_string(seed))));
        }
      }
    }
  }
}

// Stretches of three-byte forms, which the kernels read twenty at a time, with one other
// character among them: that character at every place of the stretch, the stretch at every
// offset from the kernel's start, and cut by the end of the text.
TEST(ByteKernels, Utf8KernelsReadStretchesOfThreeByteFormsToTheirEdges) {
  const struct {
    const char* name;
    Bytes bytes;
  } kOthers[] = {
      {"ASCII", "a"},
      {"a two-byte form", "\xC3\xA9"},
      {"a form led by 0xE0", "\xE0\xA0\x80"},
      {"an overlong form", "\xE0\x9F\xBF"},
      {"a form led by 0xED", "\xED\x9F\xBF"},
      {"a surrogate", "\xED\xA0\x80"},
      {"a four-byte form", "\xF0\x9F\x98\x80"},
      {"a lone follower", "\x80"},
      {"a lead without its last follower", "\xE3\x81"},
      {"a lead before ASCII", "\xE3" "a"},
  };
  const Bytes kana = "\xE3\x81\x82";  // U+3042
  std::vector<KernelSet> usable = UsableKernelSets();
  if (usable.empty()) GTEST_SKIP() << "this processor runs the converters without the kernels";
  for (const KernelSet& set : usable) {
    for (const auto& other : kOthers) {
      for (size_t offset = 0; offset < 3; ++offset) {
        for (size_t before = 0; before <= 24; ++before) {
          Bytes text(offset, 'x');
          for (size_t k = 0; k < before; ++k) text += kana;
          text += other.bytes;
          for (size_t k = 0; k < 30; ++k) text += kana;
          std::string name = std::string(other.name) + " after " + std::to_string(before) + " at offset " + std::to_string(offset);
          ASSERT_NO_FATAL_FAILURE(CheckUtf8KernelReads(set, text, name));
          ASSERT_NO_FATAL_FAILURE(CheckUtf8KernelReads(set, text.substr(0, offset + 3 * before + 1), name + ", cut"));
        }
      }
    }
  }
}

}  // namespace
