// ELF input and banked addresses: fixtures that binutils made from one small firmware,
// and a few ELF files built here for what a linker would not write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "image/ElfReader.h"
#include "image/FirmwareReader.h"
#include "image/ImageLayout.h"
#include "support/Process.h"

using namespace image;

namespace {

using Bytes = std::vector<std::uint8_t>;

// What one ReadFirmware call left behind. The image starts as 0xFF throughout, so a byte that is
// still 0xFF was either not written or written as 0xFF.
struct Read {
  int result;
  Bytes image;
  FirmwareError error;
  FirmwareStats stats;
};

// The placement writes through a raw pointer into r.image, so the vector must have its full
// IMAGE_CAPACITY before the placement is made and must not be resized while it is in use.
Read ReadAs(const Bytes& bytes, FirmwareFormat format = FirmwareFormat::Auto,
            FirmwareAddresses addresses = FirmwareAddresses::Global) {
  Read r{0, Bytes(IMAGE_CAPACITY, 0xFF), {}, {}};
  FirmwarePlacement placement(r.image.data());
  FirmwareInput input;
  input.format = format;
  input.addresses = addresses;
  r.result = ReadFirmware(bytes.data(), bytes.size(), input, placement, &r.error, &r.stats);
  return r;
}

Bytes Fixture(const char* name) {
  return testsupport::ReadBytes(std::string(CORVANTA_FIXTURES_DIR) + "/" + name);
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// An ELF file with program headers only, in either class and byte order.
struct ElfSegment {
  std::uint32_t type;
  std::uint64_t vaddr;
  std::uint64_t paddr;
  Bytes bytes;
  std::uint64_t memsz;  // 0: as many as bytes
};

// Lays out the ELF header, the program header table and then the segment bytes, in that order. One
// builder can make several files in a row, because Build starts its buffer afresh.
class ElfBuilder {
 public:
  ElfBuilder(bool wide, bool big) : wide(wide), big(big) {}

  // Segment bytes go to the end of the file and their offset into the matching table entry. With
  // two ELF32 segments the table runs from 52 to 115, so the first segment's bytes start at 116.
  // Machine 53 is the 68HC12 number, which the reader's note repeats.
  Bytes Build(const std::vector<ElfSegment>& segments, std::uint16_t machine = 53) {
    const std::size_t header = wide ? 64 : 52;
    const std::size_t entry = wide ? 56 : 32;
    // Zeroes the header and table and drops the bytes of an earlier Build. Fields that are not set
    // below, such as the entry point, the section headers and the segment flags, stay 0.
    out.assign(header + entry * segments.size(), 0);
    out[0] = 0x7F, out[1] = 'E', out[2] = 'L', out[3] = 'F';
    out[4] = wide ? 2 : 1;
    out[5] = big ? 2 : 1;
    out[6] = 1;
    Put(16, 2, 2);  // ET_EXEC
    Put(18, 2, machine);
    Put(20, 4, 1);
    // The program header offset takes 8 bytes in ELF64 and 4 in ELF32, as do the two address-sized
    // fields around it, so the fields that follow sit 12 bytes further on in ELF64.
    Put(wide ? 32 : 28, wide ? 8 : 4, header);
    Put(wide ? 52 : 40, 2, header);
    Put(wide ? 54 : 42, 2, entry);
    Put(wide ? 56 : 44, 2, segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const ElfSegment& s = segments[i];
      const std::size_t at = header + i * entry;
      // Must be taken before the insert, while the size of the buffer is still the position where
      // this segment's bytes will begin.
      const std::size_t offset = out.size();
      out.insert(out.end(), s.bytes.begin(), s.bytes.end());
      const std::uint64_t memsz = s.memsz != 0 ? s.memsz : s.bytes.size();
      Put(at, 4, s.type);
      if (wide) {
        // ELF64 keeps the flags right after the type, so its offset starts at 8. ELF32 has the
        // flags near the end of the entry and its offset at 4.
        Put(at + 8, 8, offset), Put(at + 16, 8, s.vaddr), Put(at + 24, 8, s.paddr);
        Put(at + 32, 8, s.bytes.size()), Put(at + 40, 8, memsz);
      } else {
        Put(at + 4, 4, offset), Put(at + 8, 4, s.vaddr), Put(at + 12, 4, s.paddr);
        Put(at + 16, 4, s.bytes.size()), Put(at + 20, 4, memsz);
      }
    }
    return out;
  }

 private:
  // Byte i of the value, counted from the lowest, goes to the mirrored place in a big-endian file:
  // Put(18, 2, 53) sets out[19] to 53 and out[18] to 0. Bits above the field's width are dropped
  // silently, so an ELF32 file cannot carry an address beyond 32 bits.
  void Put(std::size_t at, int bytes, std::uint64_t value) {
    for (int i = 0; i < bytes; ++i)
      out[at + static_cast<std::size_t>(big ? bytes - 1 - i : i)] =
          static_cast<std::uint8_t>(value >> (8 * i));
  }
  bool wide;
  bool big;
  Bytes out;
};

constexpr std::uint32_t PT_LOAD = 1;
constexpr std::uint32_t PT_NOTE = 4;

}  // namespace

// The S-record file is the reference: the ELF files must give the same image byte for byte, and
// the same count of programmed bytes.
TEST(ElfFixtures, EveryClassByteOrderAndLayoutGivesTheImageOfItsSRecords) {
  const Read srec = ReadAs(Fixture("global.s19"));
  ASSERT_EQ(srec.result, 1) << DescribeFirmwareError(srec.error);
  struct Case {
    const char* file;
    const char* note;
  };
  const Case cases[] = {
      {"global64.elf", "ELF64 little-endian"},
      {"global32be.elf", "ELF32 big-endian"},
      {"lma.elf", "ELF64 little-endian"},  // banked virtual addresses: the physical ones count
  };
  for (const Case& c : cases) {
    const Read elf = ReadAs(Fixture(c.file));
    ASSERT_EQ(elf.result, 1) << c.file << ": " << DescribeFirmwareError(elf.error);
    EXPECT_EQ(elf.stats.format, FirmwareFormat::Elf);
    EXPECT_TRUE(elf.image == srec.image) << c.file;
    EXPECT_EQ(elf.stats.dataBytes, srec.stats.dataBytes) << c.file;  // .bss not programmed
    EXPECT_TRUE(Has(elf.stats.note, c.note)) << elf.stats.note;
    EXPECT_TRUE(Has(elf.stats.note, "segments 0, 1, 2")) << elf.stats.note;
  }
  // Named, it is read the same; named a binary it is refused, never programmed as code.
  EXPECT_EQ(ReadAs(Fixture("global64.elf"), FirmwareFormat::Elf).image, srec.image);
  const Read asBinary = ReadAs(Fixture("global64.elf"), FirmwareFormat::Binary);
  EXPECT_EQ(asBinary.result, 0);
  EXPECT_TRUE(Has(asBinary.error.text, "--format elf")) << asBinary.error.text;
  // A refused read must leave the image as it was, so the whole capacity still reads 0xFF.
  EXPECT_EQ(std::count(asBinary.image.begin(), asBinary.image.end(), 0xFF),
            static_cast<long>(IMAGE_CAPACITY));
}

TEST(ElfFixtures, BankedFilesReadAsBankedAndAreRefusedWithAHintOtherwise) {
  const Read global = ReadAs(Fixture("global.s19"));
  for (const char* file : {"banked.s19", "banked.elf"}) {
    const Read banked = ReadAs(Fixture(file), FirmwareFormat::Auto, FirmwareAddresses::Banked);
    ASSERT_EQ(banked.result, 1) << file << ": " << DescribeFirmwareError(banked.error);
    EXPECT_TRUE(banked.image == global.image) << file;
    // The same file under the default global addresses must fail, and the error has to name the
    // option that would make it readable.
    const Read refused = ReadAs(Fixture(file));
    EXPECT_EQ(refused.result, 0) << file;
    EXPECT_TRUE(Has(refused.error.text, "address outside flash")) << refused.error.text;
    EXPECT_TRUE(Has(refused.error.text, "give --addresses banked")) << refused.error.text;
  }
  // A global file read as banked: its flash addresses have no banked form.
  const Read wrongWay = ReadAs(Fixture("global.s19"), FirmwareFormat::Auto, FirmwareAddresses::Banked);
  EXPECT_EQ(wrongWay.result, 0);
  EXPECT_NE(wrongWay.error.line, 0u);
  EXPECT_TRUE(Has(wrongWay.error.text, "no banked address")) << wrongWay.error.text;
}

// The paged cases follow 0x400000 + page * 0x4000 + (offset - 0x8000): 0xF9A123 is page 0xF9,
// offset 0xA123, so 0x7E4000 + 0x2123 = 0x7E6123. Without a page, 0x4000..0x7FFF and
// 0xC000..0xFFFF map to the same offsets above 0x7F0000. The EEPROM range maps to itself. A page
// with an offset outside the window 0x8000..0xBFFF has no banked form.
TEST(BankedAddresses, KnownPointsAndWhatHasNoBankedForm) {
  struct Case {
    std::uint32_t banked;
    bool has;
    std::uint32_t global;
  };
  const Case cases[] = {
      {0xF88000, true, 0x7E0000}, {0xFFBFFF, true, 0x7FFFFF}, {0xC000, true, 0x7FC000},
      {0x4000, true, 0x7F4000},   {0xFD8000, true, 0x7F4000}, {0x00FFFF, true, 0x7FFFFF},
      {0x7FFF, true, 0x7F7FFF},   {0xF9A123, true, 0x7E6123}, {0x100000, true, 0x100000},
      {0x101FFF, true, 0x101FFF}, {0x108000, true, 0x440000},  // a page form, outside flash
      {0x0000, false, 0},         {0x3FFF, false, 0},         {0xF80000, false, 0},
      {0xF8C000, false, 0},       {0x01C000, false, 0},       {0x014000, false, 0},
      {0x102000, false, 0},       {0x7E0000, false, 0},       {0x1F88000, false, 0},
  };
  for (const Case& c : cases) {
    std::uint32_t global = 0;
    EXPECT_EQ(BankedToGlobal(c.banked, global), c.has) << std::hex << c.banked;
    // The output value is compared only after a successful conversion; what it holds after a
    // refusal is left open.
    if (c.has) {
      EXPECT_EQ(global, c.global) << std::hex << c.banked;
    }
  }
}

TEST(BankedAddresses, IntelHexTooAndAPageOutsideTheFlashIsNamed) {
  // :02 8000 00 AB CD at linear 0x00F8: page 0xF8, window 0x8000.
  const std::string hex = ":0200000400F802\n:02800000ABCD06\n:00000001FF\n";
  const Bytes bytes(hex.begin(), hex.end());
  const Read r = ReadAs(bytes, FirmwareFormat::Auto, FirmwareAddresses::Banked);
  ASSERT_EQ(r.result, 1) << DescribeFirmwareError(r.error);
  EXPECT_EQ(r.image[0], 0xAB);
  EXPECT_EQ(r.image[1], 0xCD);
  // Page 0x10 does have a global address, 0x400000 + 0x10 * 0x4000 = 0x440000, so the conversion
  // succeeds and the range check refuses it. The message gives both addresses.
  const std::string low = ":020000040010EA\n:02800000ABCD06\n:00000001FF\n";  // page 0x10
  const Read outside = ReadAs(Bytes(low.begin(), low.end()), FirmwareFormat::Auto, FirmwareAddresses::Banked);
  EXPECT_EQ(outside.result, 0);
  EXPECT_EQ(DescribeFirmwareError(outside.error),
            "line 2, address 0x108000: banked address, global 0x440000, address outside flash "
            "(0x7E0000..0x7FFFFF) and EEPROM (0x100000..0x101FFF)");
}

// Of the four segments two bring file bytes, three and one, hence dataBytes of 4. Offsets 3 and
// 0x100 must stay 0xFF: the first lies in the .bss tail, the second is where the note segment
// would have landed.
TEST(ElfBuilt, BothClassesAndByteOrdersPlaceTheSameSegments) {
  const std::vector<ElfSegment> segments = {
      {PT_NOTE, 0, 0x7E0100, {9, 9, 9}, 0},          // not loadable: ignored
      {PT_LOAD, 0x8000, 0x7E0000, {1, 2, 3}, 0x40},  // .bss behind its file bytes: not programmed
      {PT_LOAD, 0, 0x100010, {0x44}, 0},
      {PT_LOAD, 0x9000, 0x7E2000, {}, 0x100},  // only reserved
  };
  for (bool wide : {false, true}) {
    for (bool big : {false, true}) {
      const Read r = ReadAs(ElfBuilder(wide, big).Build(segments));
      ASSERT_EQ(r.result, 1) << wide << big << ": " << DescribeFirmwareError(r.error);
      EXPECT_EQ(r.stats.dataBytes, 4u);
      EXPECT_EQ(r.image[0], 1);
      EXPECT_EQ(r.image[2], 3);
      EXPECT_EQ(r.image[3], 0xFF);
      EXPECT_EQ(r.image[0x100], 0xFF);
      EXPECT_EQ(r.image[EEPROM_IMAGE_OFFSET + 0x10], 0x44);
      // The numbers are positions in the program header table, so the skipped note still counts as
      // 0 and the first loaded segment is 1.
      EXPECT_TRUE(Has(r.stats.note, "68HC12, segments 1, 2")) << r.stats.note;
    }
  }
}

TEST(ElfBuilt, VirtualAddressesOnlyWhenNoSegmentHasAPhysicalOne) {
  // The physical address is 0 in the only segment, so the virtual 0x7E0040 is used and the byte
  // lands at image offset 0x40.
  const Read virt = ReadAs(ElfBuilder(false, true).Build({{PT_LOAD, 0x7E0040, 0, {7}, 0}}));
  ASSERT_EQ(virt.result, 1) << DescribeFirmwareError(virt.error);
  EXPECT_EQ(virt.image[0x40], 7);
  // One physical address anywhere: all of them are physical, 0 included.
  const Read phys = ReadAs(
      ElfBuilder(false, true).Build({{PT_LOAD, 0x7E0040, 0, {7}, 0}, {PT_LOAD, 0x9000, 0x7E0080, {8}, 0}}));
  EXPECT_EQ(phys.result, 0);
  EXPECT_EQ(DescribeFirmwareError(phys.error),
            "segment 0, address 0x000000: address outside flash (0x7E0000..0x7FFFFF) and EEPROM "
            "(0x100000..0x101FFF)");
}

TEST(ElfBuilt, RefusalsNameTheSegment) {
  ElfBuilder be(false, true);
  // Segment 0 puts 0x02 at 0x7E0001 and segment 1 wants 0x03 there. An overlap is refused when the
  // bytes differ and accepted when they agree, as the next read shows.
  const Read twice = ReadAs(be.Build({{PT_LOAD, 0, 0x7E0000, {1, 2}, 0}, {PT_LOAD, 0, 0x7E0001, {3}, 0}}));
  EXPECT_EQ(DescribeFirmwareError(twice.error),
            "segment 1, address 0x7E0001: gives 0x03 where segment 0 gave 0x02");
  const Read same = ReadAs(be.Build({{PT_LOAD, 0, 0x7E0000, {1, 2}, 0}, {PT_LOAD, 0, 0x7E0001, {2}, 0}}));
  EXPECT_EQ(same.result, 1);

  // An 88-byte ELF32 file: 52 bytes of header, 32 of program header, 4 of data. The broken
  // variants below each change one thing in a copy of it.
  Bytes good = be.Build({{PT_LOAD, 0, 0x7E0000, {1, 2, 3, 4}, 0}});
  struct Case {
    const char* name;
    Bytes bytes;
    const char* text;
  };
  Bytes cut = good;
  cut.resize(cut.size() - 2);
  Bytes badClass = good;
  badClass[4] = 3;
  Bytes badOrder = good;
  badOrder[5] = 0;
  Bytes headersBeyond = good;
  // 200 entries of 32 bytes after the 52-byte header would end at 6452, far beyond the 88 bytes of
  // the file.
  headersBeyond[44 + 1] = 200;  // e_phnum, big-endian low byte
  Bytes shortEntry = good;
  shortEntry[42 + 1] = 16;  // e_phentsize
  const std::vector<Case> cases = {
      {"magic only", Bytes{0x7F, 'E', 'L', 'F'}, "ELF header cut short"},
      {"header cut", Bytes(good.begin(), good.begin() + 40), "ELF header cut short"},
      {"segment bytes cut", cut, "segment 0: its file bytes lie beyond the end of the file"},
      {"class", badClass, "neither ELF32 nor ELF64"},
      {"byte order", badOrder, "neither little- nor big-endian"},
      {"headers beyond", headersBeyond, "the program headers lie beyond the end of the file"},
      {"entry size", shortEntry, "program header size 16 is less than 32"},
      {"no segment", be.Build({}), "holds no data"},
  };
  for (const Case& c : cases) {
    const Read r = ReadAs(c.bytes);
    EXPECT_EQ(r.result, 0) << c.name;
    // The format is reported even when the read is refused, the file with nothing but the magic
    // number included.
    EXPECT_EQ(r.stats.format, FirmwareFormat::Elf) << c.name;
    EXPECT_TRUE(Has(DescribeFirmwareError(r.error), c.text))
        << c.name << ": " << DescribeFirmwareError(r.error);
  }
  // Needs ELF64 to hold the address. Cut to 32 bits it would be 0x7E0000, a valid flash address,
  // so a reader that truncated would accept the file.
  const Read wide = ReadAs(ElfBuilder(true, false).Build({{PT_LOAD, 0, 0x1007E0000ull, {1}, 0}}));
  EXPECT_TRUE(Has(DescribeFirmwareError(wide.error), "segment 0: its address lies beyond 32 bits"));
}

TEST(ZeroGaps, BinariesWithWholeBlocksOfZerosBetweenDataAreMarked) {
  const Read zeros = ReadAs(Fixture("zero-gaps.bin"));
  ASSERT_EQ(zeros.result, 1);
  EXPECT_EQ(zeros.stats.firstZeroGap, 0x7E0080u);
  // Every block from the first gap up to 0x7FFF00 has to be counted as a gap.
  EXPECT_EQ(zeros.stats.zeroGapBlocks, (0x7FFF00u - 0x7E0080u) / BLOCK_SIZE);
  const Read filled = ReadAs(Fixture("ff-gaps.bin"));
  ASSERT_EQ(filled.result, 1);
  EXPECT_EQ(filled.stats.zeroGapBlocks, 0u);
  // Zeros at the end, or less than a whole block between data, are no gap.
  Bytes tail(256, 0);
  tail[0] = 1;
  EXPECT_EQ(ReadAs(tail, FirmwareFormat::Binary).stats.zeroGapBlocks, 0u);
  // Bytes 0 and 100 fall into neighbouring 64-byte blocks, so no whole block of zeros lies between
  // them. The zeros after byte 100 run to the end and do not count until byte 200 is set.
  Bytes partial(256, 0);
  partial[0] = 1, partial[100] = 1;
  EXPECT_EQ(ReadAs(partial, FirmwareFormat::Binary).stats.zeroGapBlocks, 0u);
  partial[200] = 1;  // 0x7E0080..0x7E00BF lies between data
  EXPECT_EQ(ReadAs(partial, FirmwareFormat::Binary).stats.zeroGapBlocks, 1u);
}
