#include "kconv/code_page_tables.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "kconv/jis_codes.h"
#include "kconv/utf8_units.h"
#include "platform/win.h"

namespace {

// What the code page makes of each byte and each pair, as it is learnt.
struct AnsiUnits {
  WCHAR unit[65536];  // by the first byte plus 256 times the second
  bool lead[256];
};

// Tables and the long texts they are learnt from live on pages of their own, which go back to
// the system when dropped: learning leaves nothing behind in the heap, and the peak memory of
// a conversion grows by its route's table alone.
template <typename T>
struct PageAllocator {
  typedef T value_type;
  PageAllocator() = default;
  template <typename U>
  PageAllocator(const PageAllocator<U>&) {}
  T* allocate(size_t count) {
    void* block = win::VirtualAlloc(nullptr, count * sizeof(T), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!block) throw std::bad_alloc();
    return static_cast<T*>(block);
  }
  void deallocate(T* items, size_t) { win::VirtualFree(items, 0, MEM_RELEASE); }
  template <typename U>
  bool operator==(const PageAllocator<U>&) const { return true; }
  template <typename U>
  bool operator!=(const PageAllocator<U>&) const { return false; }
};

template <typename T>
using PageVector = std::vector<T, PageAllocator<T>>;

struct PageFree {
  void operator()(const void* table) const { win::VirtualFree(const_cast<void*>(table), 0, MEM_RELEASE); }
};

template <typename Table>
using TablePointer = std::unique_ptr<Table, PageFree>;

// A table of zeros (fresh pages are zero).
template <typename Table>
TablePointer<Table> NewTable() {
  void* block = win::VirtualAlloc(nullptr, sizeof(Table), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  return TablePointer<Table>(block ? new (block) Table : nullptr);
}

// A short conversion's result: up to four units.
struct Units {
  int count = 0;
  WCHAR unit[4] = {};
  bool operator==(const Units& other) const {
    return count == other.count && std::memcmp(unit, other.unit, sizeof(WCHAR) * count) == 0;
  }
};

Units Decode(const BYTE* bytes, int length) {
  Units units;
  units.count = win::MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(bytes), length,
                                         units.unit, 4);
  if (units.count < 0) units.count = 0;
  return units;
}

Units Joined(const Units& first, const Units& second) {
  Units joined;
  if (first.count + second.count > 4) return joined;
  joined.count = first.count + second.count;
  std::memcpy(joined.unit, first.unit, sizeof(WCHAR) * first.count);
  std::memcpy(joined.unit + first.count, second.unit, sizeof(WCHAR) * second.count);
  return joined;
}

WCHAR CertainUnit(const WCHAR* units, int count) {
  return count == 1 && !IsSurrogateUnit(units[0]) ? units[0] : kUncertainUnit;
}

template <typename Units, typename Bytes>
Units DecodeText(const Bytes& text) {
  Units units(text.size() + 1);
  int count = text.empty() ? 0
                           : win::MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(text.data()),
                                                      static_cast<int>(text.size()), units.data(),
                                                      static_cast<int>(units.size()));
  units.resize(count > 0 ? static_cast<size_t>(count) : 0);
  return units;
}

// A byte is a character by itself when it converts to one unit and, followed by any byte,
// converts to that unit and then the other byte's own result; any other byte leads a pair,
// which is certain when it converts to exactly one unit. One conversion per pair.
void LearnByteByPairs(AnsiUnits& table, int b, const Units* alone) {
  bool single = alone[b].count == 1;
  WCHAR pairUnit[256];
  for (int t = 0; t < 256; ++t) {
    const BYTE pair[2] = {static_cast<BYTE>(b), static_cast<BYTE>(t)};
    Units both = Decode(pair, 2);
    if (single && !(both == Joined(alone[b], alone[t]))) single = false;
    pairUnit[t] = CertainUnit(both.unit, both.count);
  }
  table.lead[b] = !single;
  for (int t = 0; t < 256; ++t) {
    table.unit[t << 8 | b] = single ? CertainUnit(alone[b].unit, alone[b].count) : pairUnit[t];
  }
}

// The quick way, a row per conversion: each pair of the row followed by a line feed, whose unit
// marks where the pair's one or two units end (the pair ending in a line feed is converted on
// its own). A pair that gives exactly one unit makes its first byte a lead byte; false when
// the line feeds do not come back where they belong.
constexpr BYTE kMarkByte = 0x0A;

// Where the one or two items from at end, by the mark after them; 0 when there is none.
template <typename Items>
size_t ItemsBeforeMark(const Items& items, size_t at) {
  typedef typename Items::value_type Item;
  for (size_t count = 1; count <= 2; ++count) {
    if (at + count < items.size() && items[at + count] == static_cast<Item>(kMarkByte)) return count;
  }
  return 0;
}

bool LearnRow(AnsiUnits& table, int b, const Units* alone) {
  std::vector<BYTE> text;
  text.reserve(3 * 256);
  for (int t = 0; t < 256; ++t) {
    if (t == kMarkByte) continue;
    text.push_back(static_cast<BYTE>(b));
    text.push_back(static_cast<BYTE>(t));
    text.push_back(kMarkByte);
  }
  std::vector<WCHAR> units = DecodeText<std::vector<WCHAR>>(text);
  const BYTE withMark[2] = {static_cast<BYTE>(b), kMarkByte};
  Units markPair = Decode(withMark, 2);
  bool lead = alone[b].count != 1 || !(markPair == Joined(alone[b], alone[kMarkByte]));
  table.unit[kMarkByte << 8 | b] = CertainUnit(markPair.unit, markPair.count);
  size_t at = 0;
  for (int t = 0; t < 256; ++t) {
    if (t == kMarkByte) continue;
    size_t count = ItemsBeforeMark(units, at);
    if (count == 0) return false;
    lead |= count == 1;
    table.unit[t << 8 | b] = CertainUnit(units.data() + at, static_cast<int>(count));
    at += count + 1;
  }
  if (at != units.size()) return false;
  table.lead[b] = lead;
  for (int t = 0; t < 256 && !lead; ++t) table.unit[t << 8 | b] = CertainUnit(alone[b].unit, alone[b].count);
  return true;
}

// The bytes taken for single ones must be so before every byte: each is converted once before
// each byte (a lead byte completed with a certain second byte) and must give its own unit and
// then that byte's.
bool SinglesHoldBeforeEveryByte(const AnsiUnits& table) {
  BYTE second[256];
  for (int t = 0; t < 256; ++t) {
    second[t] = 0;
    if (!table.lead[t]) continue;
    int trail = 0;
    while (trail < 256 && IsSurrogateUnit(table.unit[trail << 8 | t])) ++trail;
    if (trail == 256) return false;
    second[t] = static_cast<BYTE>(trail);
  }
  PageVector<BYTE> text;
  PageVector<WCHAR> expected;
  text.reserve(3 * 256 * 256);
  expected.reserve(2 * 256 * 256);
  for (int b = 0; b < 256; ++b) {
    if (table.lead[b]) continue;
    for (int t = 0; t < 256; ++t) {
      text.push_back(static_cast<BYTE>(b));
      text.push_back(static_cast<BYTE>(t));
      expected.push_back(table.unit[b]);
      if (table.lead[t]) text.push_back(second[t]);
      expected.push_back(table.unit[second[t] << 8 | t]);
    }
  }
  return DecodeText<PageVector<WCHAR>>(text) == expected;
}

// The whole table read back in one conversion: every certain pair, each followed by a single
// byte in turn, must give the units the table holds. Code pages whose characters depend on
// more than one byte ahead fail it.
bool ConvertsAsLearnt(const AnsiUnits& table) {
  std::vector<int> singles;
  for (int b = 0; b < 256; ++b) {
    if (!table.lead[b] && !IsSurrogateUnit(table.unit[b])) singles.push_back(b);
  }
  if (singles.empty()) return false;
  PageVector<BYTE> text;
  PageVector<WCHAR> expected;
  text.reserve(3 * 256 * 256);
  expected.reserve(2 * 256 * 256);
  size_t next = 0;
  for (int b = 0; b < 256; ++b) {
    if (!table.lead[b]) continue;
    for (int t = 0; t < 256; ++t) {
      WCHAR unit = table.unit[t << 8 | b];
      if (IsSurrogateUnit(unit)) continue;
      int s = singles[next++ % singles.size()];
      text.push_back(static_cast<BYTE>(b));
      text.push_back(static_cast<BYTE>(t));
      text.push_back(static_cast<BYTE>(s));
      expected.push_back(unit);
      expected.push_back(table.unit[s]);
    }
  }
  for (int s : singles) {
    text.push_back(static_cast<BYTE>(s));
    expected.push_back(table.unit[s]);
  }
  PageVector<WCHAR> got(text.size() + 1);
  int count = win::MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(text.data()),
                                       static_cast<int>(text.size()), got.data(),
                                       static_cast<int>(got.size()));
  return count == static_cast<int>(expected.size()) &&
         std::memcmp(got.data(), expected.data(), sizeof(WCHAR) * expected.size()) == 0;
}

TablePointer<AnsiUnits> LearnAnsiUnits() {
  if (win::GetACP() == CP_UTF8) return nullptr;  // characters of up to four bytes
  TablePointer<AnsiUnits> table = NewTable<AnsiUnits>();
  if (!table) return nullptr;
  Units alone[256];
  for (int b = 0; b < 256; ++b) {
    const BYTE one = static_cast<BYTE>(b);
    alone[b] = Decode(&one, 1);
  }
  bool quick = true;
  for (int b = 0; b < 256 && quick; ++b) quick = LearnRow(*table, b, alone);
  if (!quick || !SinglesHoldBeforeEveryByte(*table)) {
    for (int b = 0; b < 256; ++b) LearnByteByPairs(*table, b, alone);
  }
  if (!ConvertsAsLearnt(*table)) return nullptr;
  return table;
}

// The unit of a Shift_JIS text made of the bytes: one single byte, or a lead byte and its pair.
WCHAR SingleUnit(const AnsiUnits& ansi, BYTE b) {
  return ansi.lead[b] ? kUncertainUnit : ansi.unit[b];
}

WCHAR PairUnit(const AnsiUnits& ansi, BytePair pair) {
  return ansi.lead[pair.first] ? ansi.unit[pair.second << 8 | pair.first] : kUncertainUnit;
}

// EUC-JP by way of EucToSjis: an ASCII byte, 0x8E with its katakana byte, or a pair. A byte that
// the next cannot complete, and JIS X 0212's three bytes, are no pair.
WCHAR EucUnit(const AnsiUnits& ansi, int c, int d) {
  if (c < 0x80) return SingleUnit(ansi, static_cast<BYTE>(c));
  if (d < 0x80 || c == 0x8F) return kUncertainUnit;
  if (c == 0x8E) return SingleUnit(ansi, static_cast<BYTE>(d));
  return PairUnit(ansi, JisPairToSjis(static_cast<BYTE>(c & 0x7F), static_cast<BYTE>(d & 0x7F)));
}

// ISO-2022-JP by way of JisToSjis: a pair of two-byte mode, where controls and blanks are no
// part of a pair.
WCHAR JisUnit(const AnsiUnits& ansi, int j1, int j2) {
  if (j1 < 0x21 || j2 < 0x21) return kUncertainUnit;
  return PairUnit(ansi, JisPairToSjis(static_cast<BYTE>(j1), static_cast<BYTE>(j2)));
}

TablePointer<UnitTable> LearnUnits(Reader reader) {
  TablePointer<AnsiUnits> ansi = LearnAnsiUnits();
  if (!ansi) return nullptr;
  TablePointer<UnitTable> table = NewTable<UnitTable>();
  if (!table) return nullptr;
  for (int first = 0; first < 256; ++first) {
    table->Single(first) = SingleUnit(*ansi, static_cast<BYTE>(first));
    table->lead[first] = ansi->lead[first];
    for (int second = 0; second < 256; ++second) {
      WCHAR& unit = table->Pair(second << 8 | first);
      switch (reader) {
        case Reader::kSjis: unit = ansi->unit[second << 8 | first]; break;
        case Reader::kEuc: unit = EucUnit(*ansi, first, second); break;
        case Reader::kJis: unit = JisUnit(*ansi, first, second); break;
      }
    }
  }
  table->asciiAsItself = reader != Reader::kJis;
  for (uint32_t b = 0; b < 0x80; ++b) {
    table->asciiAsItself &= !table->lead[b];
    for (uint32_t second = 0; second < 256; ++second) table->asciiAsItself &= table->Pair(second << 8 | b) == b;
  }
  return table;
}

// A unit as Utf16ToUtf8 writes it: the bytes as they lie, their count in the top byte.
uint32_t Utf8Entry(WCHAR unit) {
  if (IsSurrogateUnit(unit)) return kUncertainUtf8;
  BYTE bytes[4];
  uint32_t count = static_cast<uint32_t>(PutUtf8Unit(bytes, unit) - bytes);
  uint32_t packed = (bytes[0] | bytes[1] << 8 | bytes[2] << 16) & ((1u << 8 * count) - 1);
  return packed | count << 24;
}

TablePointer<Utf8Table> LearnUtf8(Reader reader) {
  TablePointer<UnitTable> units = LearnUnits(reader);
  if (!units) return nullptr;
  TablePointer<Utf8Table> table = NewTable<Utf8Table>();
  if (!table) return nullptr;
  for (uint32_t k = 0; k < sizeof table->entry / sizeof table->entry[0]; ++k) {
    table->entry[k] = Utf8Entry(units->entry[k]);
  }
  for (int b = 0; b < 256; ++b) table->lead[b] = units->lead[b];
  table->asciiAsItself = units->asciiAsItself;  // a unit below 0x80 is its own UTF-8 byte
  return table;
}

// The bytes of one unit, or 0 when they are not one or two non-zero bytes.
uint16_t CodeOf(const BYTE* bytes, size_t count);

uint16_t EncodeUnit(WCHAR unit) {
  char bytes[4] = {};
  int count = win::WideCharToMultiByte(CP_ACP, 0, &unit, 1, bytes, 4, nullptr, nullptr);
  return CodeOf(reinterpret_cast<const BYTE*>(bytes), count > 0 ? static_cast<size_t>(count) : 0);
}

// As for the bytes: all certain units at once must give what the table holds.
bool EncodesAsLearnt(const WideCodes& table) {
  PageVector<WCHAR> text;
  PageVector<char> expected;
  text.reserve(65536);
  expected.reserve(2 * 65536);
  for (uint32_t u = 1; u < 65536; ++u) {
    uint16_t code = table.code[u];
    if (code == 0) continue;
    text.push_back(static_cast<WCHAR>(u));
    expected.push_back(static_cast<char>(code & 0xFF));
    if (code > 0xFF) expected.push_back(static_cast<char>(code >> 8));
  }
  PageVector<char> got(expected.size() + 2);
  int count = win::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                       got.data(), static_cast<int>(got.size()), nullptr, nullptr);
  return !text.empty() && count == static_cast<int>(expected.size()) &&
         std::memcmp(got.data(), expected.data(), expected.size()) == 0;
}

uint16_t CodeOf(const BYTE* bytes, size_t count) {
  if (count == 1 && bytes[0] != 0) return bytes[0];
  if (count == 2 && bytes[0] != 0 && bytes[1] != 0) return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  return 0;
}

// The quick way, as for the bytes: every unit followed by a line feed in one conversion.
bool LearnCodesAtOnce(WideCodes& table) {
  PageVector<WCHAR> text;
  text.reserve(2 * 65536);
  for (uint32_t u = 1; u < 65536; ++u) {
    if (IsSurrogateUnit(u) || u == kMarkByte) continue;
    text.push_back(static_cast<WCHAR>(u));
    text.push_back(static_cast<WCHAR>(kMarkByte));
  }
  PageVector<char> converted(2 * text.size() + 2);
  int count = win::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                       converted.data(), static_cast<int>(converted.size()), nullptr, nullptr);
  if (count <= 0) return false;
  PageVector<BYTE> bytes(converted.begin(), converted.begin() + count);
  size_t at = 0;
  for (size_t k = 0; k < text.size(); k += 2) {
    size_t items = ItemsBeforeMark(bytes, at);
    if (items == 0) return false;
    table.code[text[k]] = CodeOf(bytes.data() + at, items);
    at += items + 1;
  }
  table.code[kMarkByte] = EncodeUnit(kMarkByte);
  return at == bytes.size();
}

TablePointer<WideCodes> LearnWideCodes() {
  if (win::GetACP() == CP_UTF8) return nullptr;
  TablePointer<WideCodes> table = NewTable<WideCodes>();
  if (!table) return nullptr;
  std::memset(table->code, 0, sizeof table->code);  // the zero unit and surrogates stay 0
  if (!LearnCodesAtOnce(*table)) {
    for (uint32_t u = 1; u < 65536; ++u) {
      table->code[u] = IsSurrogateUnit(u) ? 0 : EncodeUnit(static_cast<WCHAR>(u));
    }
  }
  if (!EncodesAsLearnt(*table)) return nullptr;
  table->asciiAsItself = true;
  for (uint32_t u = 1; u < 0x80; ++u) table->asciiAsItself &= table->code[u] == u;
  return table;
}

// The learnt table, once there is one; only the first call that may learn waits for it.
// Memory that learning cannot have means no table, not a failed conversion.
template <typename Table, TablePointer<Table> (*Learn)()>
TablePointer<Table> LearnOrNothing() {
  try {
    return Learn();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

template <typename Table, TablePointer<Table> (*Learn)()>
const Table* Shared(bool mayLearn) {
  static std::atomic<const Table*> ready{nullptr};
  if (!mayLearn) return ready.load(std::memory_order_acquire);
  static const TablePointer<const Table> table = LearnOrNothing<Table, Learn>();
  ready.store(table.get(), std::memory_order_release);
  return table.get();
}

// Each table learns the code page afresh and drops what it learnt, so that a route holds only
// its own table.
TablePointer<UnitTable> LearnSjisUnits() { return LearnUnits(Reader::kSjis); }
TablePointer<UnitTable> LearnEucUnits() { return LearnUnits(Reader::kEuc); }
TablePointer<UnitTable> LearnJisUnits() { return LearnUnits(Reader::kJis); }
TablePointer<Utf8Table> LearnSjisUtf8() { return LearnUtf8(Reader::kSjis); }
TablePointer<Utf8Table> LearnEucUtf8() { return LearnUtf8(Reader::kEuc); }
TablePointer<Utf8Table> LearnJisUtf8() { return LearnUtf8(Reader::kJis); }

}  // namespace

const UnitTable* SharedUnitTable(Reader reader, bool mayLearn) {
  switch (reader) {
    case Reader::kSjis: return Shared<UnitTable, LearnSjisUnits>(mayLearn);
    case Reader::kEuc: return Shared<UnitTable, LearnEucUnits>(mayLearn);
    default: return Shared<UnitTable, LearnJisUnits>(mayLearn);
  }
}

const Utf8Table* SharedUtf8Table(Reader reader, bool mayLearn) {
  switch (reader) {
    case Reader::kSjis: return Shared<Utf8Table, LearnSjisUtf8>(mayLearn);
    case Reader::kEuc: return Shared<Utf8Table, LearnEucUtf8>(mayLearn);
    default: return Shared<Utf8Table, LearnJisUtf8>(mayLearn);
  }
}

const WideCodes* SharedWideCodes(bool mayLearn) { return Shared<WideCodes, LearnWideCodes>(mayLearn); }
