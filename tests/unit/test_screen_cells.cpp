/*
 * Checks packCells and unpackCells on blocks of repeating fixed-size records, and the CellStore
 * cycle. Packing must stay within a per-case size bound and unpack back to the same bytes. Damaged
 * or mismatched packings must be refused. Large blocks must be tracked, zeroed, parked, unparked
 * intact and freed.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kor/ScreenCells.h"

using namespace kor;

namespace {

// Records of 36 bytes, as libvterm's cells are: a character and a pen, mostly as the one before.
std::string screenOfText(size_t cells, bool text) {
  std::string out;
  for (size_t i = 0; i < cells; ++i) {
    std::string cell(36, '\0');
    // The letters cycle a to z, so cell 27 holds 'b' again; with text false, byte 0 stays zero and
    // only the pen bytes vary.
    cell[0] = text ? static_cast<char>('a' + i % 26) : 0;
    cell[24] = 7;   // the pen's colours
    cell[28] = 0x40;
    out += cell;
  }
  return out;
}

}  // namespace

// The bounds are set against the raw size: 1920 cells of 36 bytes are 69120 bytes, which must pack
// to at most 7680 bytes as text and 16 bytes as blank cells.
TEST(ScreenCells, PackedBlocksUnpackExactly) {
  std::mt19937 rng(3);
  std::string noise(20000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  struct Case {
    const char* name;
    std::string data;
    size_t period;
    size_t mostPacked;  // bytes the packed form may take at most
  } cases[] = {
      {"zeros", std::string(69120, '\0'), 36, 8},
      {"blank cells", screenOfText(1920, false), 36, 16},
      {"cells of text", screenOfText(1920, true), 36, 1920 * 4},
      {"noise", noise, 36, 30000},
      {"period not dividing", screenOfText(100, true) + "xyz", 36, 600},
      {"period past the end", "short block", 64, 40},
      {"period of a byte", std::string(5000, 'q'), 1, 8},
      {"empty", "", 36, 0},
  };
  for (const Case& c : cases) {
    const std::string packed = packCells(c.data.data(), c.data.size(), c.period);
    EXPECT_LE(packed.size(), c.mostPacked) << c.name;
    // Every byte is preset to 0x55, which no non-random case contains, so any byte unpackCells
    // leaves unwritten fails the comparison.
    std::string back(c.data.size(), '\x55');
    ASSERT_TRUE(unpackCells(packed, back.data(), back.size(), c.period)) << c.name;
    EXPECT_EQ(back, c.data) << c.name;
  }
}

// Four refusals: the packing one byte short, one byte too long, a destination one byte smaller
// than was packed, and a byte string packCells did not make.
TEST(ScreenCells, DamagedPackingIsRefused) {
  const std::string data = screenOfText(100, true);
  const std::string packed = packCells(data.data(), data.size(), 36);
  std::string back(data.size(), '\0');
  EXPECT_FALSE(unpackCells(packed.substr(0, packed.size() - 1), back.data(), back.size(), 36));
  EXPECT_FALSE(unpackCells(packed + "x", back.data(), back.size(), 36));
  EXPECT_FALSE(unpackCells(packed, back.data(), back.size() - 1, 36));
  EXPECT_FALSE(unpackCells(std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 11), back.data(), back.size(), 36));
}

// Only the 69120-byte allocation lands in store.blocks; the 100-byte one leaves the count at one.
// Unparking must restore the written cells byte for byte.
TEST(ScreenCells, LargeBlocksAreMappedParkedAndFreed) {
  CellStore store;
  void* small = allocateCells(100, &store);
  char* large = static_cast<char*>(allocateCells(69120, &store));
  ASSERT_EQ(store.blocks.size(), 1u);
  EXPECT_EQ(std::string(large, 69120), std::string(69120, '\0'));  // zeroed, as libvterm counts on
  const std::string cells = screenOfText(1920, true);
  cells.copy(large, cells.size());
  EXPECT_GT(parkCells(store, 1920), 60000u);
  EXPECT_TRUE(store.parked);
  unparkCells(store);
  EXPECT_EQ(std::string(large, 69120), cells);
  parkCells(store, 1920);
  freeCells(large, &store);  // parked or not
  freeCells(small, &store);
  // Both frees, including the parked block, must leave no tracked block behind.
  EXPECT_TRUE(store.blocks.empty());
}
