// The fast forms of the conversions against the plain ones on the same bytes: every fused pass
// against the chain of steps it stands for, and every vector kernel set of this processor (those
// into EUC-JP and ISO-2022-JP too), and the converters that run them, against byte-at-a-time
// readers of the same rules. Any difference, or a write outside the room a pass or kernel was
// given, is a crash.
#include <cstdint>
#include <string>
#include <vector>

#include "../tests/kconv/kernel_sets.h"
#include "../tests/kconv/plain_readers.h"
#include "kconv/byte_kernels.h"
#include "kconv/convert_code.h"
#include "kconv/fused_routes.h"
#include "kconv/jis_codes.h"
#include "kconv_fuzz_support.h"
#include "platform/win.h"

namespace {

// ---- Byte-at-a-time readers of the UTF rules (those of EUC-JP and ISO-2022-JP are the tests').

void PutUtf8(Bytes& out, uint32_t c) {
  static const uint32_t kLimit[6] = {0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF};
  static const unsigned kMark[6] = {0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
  int length = 1;
  while (length < 6 && c > kLimit[length - 1]) ++length;
  Bytes bytes(static_cast<size_t>(length), '\0');
  for (int k = length - 1; k > 0; --k, c >>= 6) bytes[static_cast<size_t>(k)] = static_cast<char>(0x80 | (c & 0x3F));
  bytes[0] = static_cast<char>(kMark[length - 1] | c);
  out += bytes;
}

void PutUnit(Bytes& out, uint32_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

constexpr uint32_t kReplacement = 0xFFFD;

// A leading byte-order mark sets the order and is dropped; a surrogate without its partner, and
// an odd last byte, are each one U+FFFD, and the unit after a lone high surrogate is read anew.
Bytes PlainUtf16ToUtf8(const Bytes& in) {
  auto unit = [&](size_t at, bool big) {
    unsigned a = static_cast<unsigned char>(in[at]), b = static_cast<unsigned char>(in[at + 1]);
    return big ? a * 256 + b : a + b * 256;
  };
  size_t at = 0;
  bool big = false;
  if (in.size() >= 2 && unit(0, false) == 0xFFFE) big = true, at = 2;
  if (in.size() >= 2 && unit(0, false) == 0xFEFF) at = 2;
  Bytes out;
  while (at + 2 <= in.size()) {
    uint32_t u = unit(at, big);
    at += 2;
    bool high = (u & 0xFC00) == 0xD800, low = (u & 0xFC00) == 0xDC00;
    if (high && at + 2 <= in.size() && (unit(at, big) & 0xFC00) == 0xDC00) {
      u = 0x10000 + (u & 0x3FF) * 1024 + (unit(at, big) & 0x3FF);
      at += 2;
    } else if (high || low) {
      u = kReplacement;
    }
    PutUtf8(out, u);
  }
  if (at < in.size()) PutUtf8(out, kReplacement);
  return out;
}

// One character from at by RFC 3629: a lead byte takes the followers its row of well-formed
// sequences allows; a maximal part that breaks off, or a byte that leads nothing, is one U+FFFD,
// and the byte that broke it is read anew.
uint32_t ReadPlainUtf8(const Bytes& in, size_t& at) {
  unsigned b = static_cast<unsigned char>(in[at++]);
  if (b < 0x80) return b;
  int followers = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
  if (followers == 0) return kReplacement;
  unsigned low = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
  unsigned high = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
  uint32_t value = b & (0x3F >> followers);
  for (int k = 0; k < followers; ++k, low = 0x80, high = 0xBF) {
    unsigned c = at < in.size() ? static_cast<unsigned char>(in[at]) : 0;
    if (at >= in.size() || c < low || c > high) return kReplacement;
    value = value * 64 + (c & 0x3F);
    ++at;
  }
  return value;
}

Bytes PlainUtf8ToUtf16(const Bytes& in) {
  Bytes out;
  for (size_t at = 0; at < in.size();) {
    uint32_t c = ReadPlainUtf8(in, at);
    if (c <= 0xFFFF) {
      PutUnit(out, c);
    } else {
      PutUnit(out, 0xD800 + ((c - 0x10000) >> 10));
      PutUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  return out;
}

// ---- The fused passes against the route's steps.

struct Route {
  CharCode from, to;
};

const Route kFusedRoutes[] = {{kCodeSjis, kCodeUtf8}, {kCodeSjis, kCodeUcs2}, {kCodeEuc, kCodeUcs2}, {kCodeEuc, kCodeUtf8}, {kCodeJis, kCodeUcs2},
                              {kCodeJis, kCodeUtf8},  {kCodeUcs2, kCodeSjis}, {kCodeUtf8, kCodeSjis},
                              {kCodeUcs2, kCodeEuc},  {kCodeUcs2, kCodeJis},  {kCodeUtf8, kCodeEuc},
                              {kCodeUtf8, kCodeJis}};

Bytes Steps(const Route& route, const Bytes& in) {
  if (route.from <= kCodeJis) {
    Bytes ansi = route.from == kCodeEuc ? Run(EucToSjis, in) : route.from == kCodeJis ? Run(JisToSjis, in) : in;
    Bytes wide = Run(AnsiToWide, ansi);
    return route.to == kCodeUcs2 ? wide : Utf16ToUtf8(wide);
  }
  Bytes ansi = Run(WideToAnsi, route.from == kCodeUtf8 ? Utf8ToUtf16(in) : in);
  return route.to == kCodeEuc ? Run(SjisToEuc, ansi) : route.to == kCodeJis ? Run(SjisToJis, ansi) : ansi;
}

// The pass into exactly room bytes of their own, so that the sanitizer sees any write past them.
// Returns what it read (-1 when it gave up) and what it wrote.
int32_t RunPass(FusedPass pass, const Bytes& text, int32_t target, size_t room, Bytes* written) {
  std::vector<BYTE> out(room + 1);
  FusedPiece done = pass(BytesOf(text), LengthOf(text), target, out.data() + 1, room);
  if (done.read < 0) return -1;
  Require(done.read <= LengthOf(text) && done.written >= 0 && static_cast<size_t>(done.written) <= room);
  written->assign(reinterpret_cast<char*>(out.data() + 1), static_cast<size_t>(done.written));
  return done.read;
}

void CheckFusedPass(const Route& route, const Bytes& text, unsigned knob) {
  FusedPass pass = FindFusedPass(route.from, route.to, true);
  if (!pass || text.empty()) return;
  Bytes expected = Steps(route, text);
  Bytes got;
  // Room enough for any pass, then rooms about what the steps wrote: a pass that does not give
  // up must write what the steps wrote, whatever the room.
  for (size_t room : {4 * text.size() + 256, expected.size() + knob % 8, expected.size() - knob % 4}) {
    if (room > 4 * text.size() + 256) continue;
    int32_t read = RunPass(pass, text, LengthOf(text) + 1, room, &got);
    if (read < 0) continue;
    Require(read == LengthOf(text) && got == expected);
  }
  // The ISO-2022-JP passes end their pieces where JisPieceEnd does.
  if (route.from == kCodeJis) {
    int32_t target = 1 + static_cast<int32_t>(knob % text.size());
    int32_t read = RunPass(pass, text, target, 4 * text.size() + 256, &got);
    if (read < 0) return;
    Require(read == JisPieceEnd(BytesOf(text), 0, target, LengthOf(text)));
    Require(got == Steps(route, text.substr(0, static_cast<size_t>(read))));
  }
}

// ---- The kernels against the plain readers.

// A kernel over the text from at, writing into exactly room bytes of their own; what it took.
template <typename Kernel, typename... Mode>
int32_t RunKernel(Kernel kernel, const Bytes& text, size_t at, size_t room, Bytes* written, Mode&... mode) {
  std::vector<BYTE> out(room + 1);
  BYTE* first = out.data() + 1;
  BYTE* o = first;
  int32_t length = LengthOf(text) - static_cast<int32_t>(at);
  int32_t taken = kernel(BytesOf(text) + at, length, mode..., o);
  Require(taken >= 0 && taken <= length && o >= first && static_cast<size_t>(o - first) <= room);
  written->assign(reinterpret_cast<char*>(first), static_cast<size_t>(o - first));
  return taken;
}

// Taken up to a character boundary: what the kernel wrote is the plain reading of what it took,
// and the rest, read on its own, completes the plain reading of the whole. growth: the room the
// kernel has per source byte.
template <typename Kernel>
void CheckKernel(Kernel kernel, Bytes (*plain)(const Bytes&), size_t growth, const Bytes& text, size_t at) {
  Bytes written;
  Bytes source = text.substr(at);
  size_t taken = static_cast<size_t>(RunKernel(kernel, text, at, growth * source.size(), &written));
  Require(written == plain(source.substr(0, taken)));
  Require(written + plain(source.substr(taken)) == plain(source));
}

// The same for a kernel that reads ISO-2022-JP: the rest goes on in the mode it reports.
void CheckJisKernel(JisKernel kernel, Bytes (*plain)(const Bytes&), size_t growth, const Bytes& text, size_t at) {
  static const char* const kModeSequence[] = {"\x1B(B", "\x1B$B", "\x1B(I"};
  Bytes written;
  Bytes source = text.substr(at);
  JisMode mode = kSingleByteMode;
  size_t taken = static_cast<size_t>(RunKernel(kernel, text, at, growth * source.size(), &written, mode));
  Require(mode >= kSingleByteMode && mode <= kKanaMode);
  Require(written == plain(source.substr(0, taken)));
  Require(written + plain(kModeSequence[mode] + source.substr(taken)) == plain(source));
}

// Into ISO-2022-JP (sjis: from Shift_JIS, else from EUC-JP): what the kernel wrote is the model's
// head, perhaps with the mode sequence of a pair it gave back, and the rest goes on from its mode.
void CheckToJisKernel(ToJisKernel kernel, bool sjis, const Bytes& text, size_t at) {
  static const char* const kEnter[] = {"\x1B(J", "\x1B$B", "\x1B(I"};
  auto model = [sjis](const Bytes& in, int from, bool closed) {
    return sjis ? PlainSjisToJis(in, from, closed) : PlainEucToJis(in, from, closed);
  };
  Bytes written;
  Bytes source = text.substr(at);
  JisMode mode = kSingleByteMode;
  size_t taken = static_cast<size_t>(RunKernel(kernel, text, at, (sjis ? 4 : 3) * source.size(), &written, mode));
  Require(mode >= kSingleByteMode && mode <= kKanaMode);
  Bytes head = model(source.substr(0, taken), kSingleByteMode, false);
  Require(written.compare(0, head.size(), head) == 0);
  Require(written.size() == head.size() || written.substr(head.size()) == kEnter[mode]);
  Require(written + model(source.substr(taken), mode, true) == model(source, kSingleByteMode, true));
}

void CheckLayoutKernel(LayoutKernel kernel, const Bytes& text) {
  constexpr int32_t kWords = 4;
  PlainLayout plain = PlainJisLayout(text);
  JisMode mode = kSingleByteMode;
  for (size_t at = 0; at < text.size();) {
    JisLayout layout[kWords];
    int32_t rest = LengthOf(text) - static_cast<int32_t>(at);
    int32_t span = rest < 64 * kWords + 2 ? rest : 64 * kWords + 2;
    int32_t laid = kernel(BytesOf(text) + at, span, mode, layout);
    Require(laid >= 0 && laid <= span && laid <= 64 * kWords);
    if (laid == 0) return;
    for (int32_t k = 0; k < (laid + 63) / 64 * 64; ++k) {
      const JisLayout& word = layout[k / 64];
      uint64_t bit = 1ull << (k % 64);
      char kind = !(word.starts & bit) ? '.' : (word.pairs & bit) ? 'p' : (word.singleModeFeeds & bit) ? 'f' : 's';
      Require(kind == (k < laid ? plain.kinds[at + static_cast<size_t>(k)] : '.'));
    }
    at += static_cast<size_t>(laid);
    Require(plain.boundary[at - 1] == '1');
    // Before a mode sequence the mode the kernel reports is moot.
    if (at < text.size() && text[at] != '\x1B') Require('0' + mode == plain.modeAfter[at - 1]);
  }
}

void CheckUtf16Kernel(Utf16Kernel kernel, const Bytes& text, size_t at) {
  Bytes written;
  Bytes source = text.substr(at);
  size_t taken = static_cast<size_t>(RunKernel(kernel, text, at, 2 * source.size(), &written));
  Require(taken % 2 == 0);
  Bytes head = source.substr(0, taken);
  // Units below the surrogates only, so the plain reading of the units is plain UTF-8 of each.
  Bytes expected;
  for (size_t k = 0; k < taken; k += 2) {
    uint32_t unit = static_cast<unsigned char>(head[k]) | static_cast<unsigned>(static_cast<unsigned char>(head[k + 1])) << 8;
    Require((unit & 0xF800) != 0xD800);
    PutUtf8(expected, unit);
  }
  Require(written == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  unsigned knob = data[0];
  Bytes text(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (const Route& route : kFusedRoutes) CheckFusedPass(route, text, knob);

  // The converters, kernels and word-at-a-time loops included, read as the plain readers do.
  Require(Run(EucToSjis, text) == PlainEucToSjis(text));
  Require(Run(JisToSjis, text) == PlainJisToSjis(text));
  Require(Utf16ToUtf8(text) == PlainUtf16ToUtf8(text));
  Require(Utf8ToUtf16(text) == PlainUtf8ToUtf16(text));
  Require(Run(SjisToEuc, text) == PlainSjisToEuc(text));
  Require(Run(SjisToJis, text) == PlainSjisToJis(text));
  Require(Run(EucToJis, text) == PlainEucToJis(text));
  Require(Run(JisToEuc, text) == PlainJisToEuc(text));

  // Each kernel set from a start the first byte picks, so that the text lies across its blocks
  // at every offset.
  size_t at = text.empty() ? 0 : knob % (text.size() < 64 ? text.size() : 64);
  for (const KernelSet& set : kKernelSets) {
    if (!win::IsProcessorFeaturePresent(set.feature)) continue;
    CheckKernel(set.eucToSjis, PlainEucToSjis, 1, text, at);
    CheckJisKernel(set.jisToSjis, PlainJisToSjis, 1, text, at);
    CheckLayoutKernel(set.jisLayout, text);
    CheckUtf16Kernel(set.utf16ToUtf8, text, at & ~static_cast<size_t>(1));
    CheckKernel(set.utf8ToUtf16, PlainUtf8ToUtf16, 2, text, at);
    CheckKernel(set.sjisToEuc, PlainSjisToEuc, 2, text, at);
    CheckJisKernel(set.jisToEuc, PlainJisToEuc, 2, text, at);
    CheckToJisKernel(set.sjisToJis, true, text, at);
    CheckToJisKernel(set.eucToJis, false, text, at);
  }
  return 0;
}
