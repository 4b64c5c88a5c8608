// Which vector kernels the byte-code converters use, and the constants the kernels read; built
// like the rest of the library, apart from the files compiled for one instruction set.
#include "kconv/byte_kernels.h"

#include "platform/cpu_features.h"
#include "platform/win.h"

namespace {

constexpr RepeatedBytes MakeRepeatedBytes() {
  RepeatedBytes table = {};
  for (int value = 0; value < 256; ++value) {
    for (int lane = 0; lane < 32; ++lane) table.value[value][lane] = static_cast<BYTE>(value);
  }
  return table;
}

constexpr LaneMaskBytes MakeLaneMaskBytes() {
  LaneMaskBytes table = {};
  for (int lane = 0; lane < 32; ++lane) {
    table.byteOfLane[lane] = static_cast<BYTE>(lane / 8);
    table.bitOfLane[lane] = static_cast<BYTE>(1 << (lane % 8));
  }
  return table;
}

}  // namespace

const RepeatedBytes kRepeatedBytes = MakeRepeatedBytes();
const LaneMaskBytes kLaneMaskBytes = MakeLaneMaskBytes();

const ByteKernels& UsableByteKernels() {
  static const ByteKernels kNone = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  static const ByteKernels& kernels = cpu::HasAvx2() ? Avx2ByteKernels() : cpu::HasSsse3() ? Ssse3ByteKernels() : kNone;
  return kernels;
}
