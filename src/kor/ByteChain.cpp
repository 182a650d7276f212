/*
 * Stores bytes in a chain of blocks. appendRoom hands out writable runs at the chain's end,
 * commitAppend records how many bytes were written there, and appendBytes combines the two.
 * dropFront trims the oldest bytes by moving skip forward and popping emptied blocks, and may keep
 * one largest block as a spare for reuse. appendPieces and newestPieces return BytePieces that
 * share ownership of their blocks, so replies send the bytes without copying them. chain.size
 * counts the bytes held, which excludes the dropped bytes counted by skip.
 */
#include "kor/ByteChain.h"

#include <algorithm>
#include <cstring>

#include "kor/Memory.h"

namespace kor {

namespace {

size_t freeRoom(const Block& block) { return block.capacity - block.size; }

// The next block's size: at least what is wanted, at least twice the last one, within bounds.
size_t nextBlockSize(const ByteChain& chain, size_t want) {
  // Sizes double from the last block, are raised toward what is wanted, and are clamped. After a
  // 4096-byte block, wanting 100 bytes gives 8192, wanting 3 MiB gives 1 MiB, and after a 1 MiB
  // block the size stays 1 MiB.
  size_t size = chain.blocks.empty() ? kFirstBlock : chain.blocks.back()->capacity * 2;
  size = std::max(size, std::min(want, kLargestBlock));
  return std::min(std::max(size, kFirstBlock), kLargestBlock);
}

// A block of `size` bytes for the end of the chain: the spare when it fits.
BlockRef newBlock(ByteChain& chain, size_t size) {
  // The spare is reused only when its size matches exactly; its old bytes are not cleared, only
  // its size reset.
  if (chain.spare && chain.spare->capacity == size) {
    BlockRef block = std::move(chain.spare);
    block->size = 0;
    return block;
  }
  return std::make_shared<Block>(size);
}

// Index of the first block that still takes bytes: the last one, or the one before an empty
// last block that was added as room but not written yet.
size_t firstOpenBlock(const ByteChain& chain) {
  size_t last = chain.blocks.size() - 1;
  // When a commit filled less than the earlier block's free room, the fresh block behind it is
  // still empty, so writing must resume in the earlier block.
  if (last > 0 && chain.blocks[last]->size == 0 && freeRoom(*chain.blocks[last - 1]) > 0) return last - 1;
  return last;
}

}  // namespace

AppendRoom appendRoom(ByteChain& chain, size_t want) {
  want = std::max<size_t>(want, 1);
  // A full last block gets a successor first, so the first run is never empty.
  if (chain.blocks.empty() || freeRoom(*chain.blocks.back()) == 0)
    chain.blocks.push_back(newBlock(chain, nextBlockSize(chain, want)));
  AppendRoom room;
  for (size_t i = firstOpenBlock(chain); i < chain.blocks.size() && room.count < 2; ++i) {
    Block& block = *chain.blocks[i];
    room.data[room.count] = block.bytes.get() + block.size;
    room.length[room.count] = freeRoom(block);
    ++room.count;
  }
  // If the single run is shorter than wanted, a block sized for the remainder is added. With 96
  // bytes free and 500 wanted, a block is added for the other 404 bytes.
  if (room.count == 1 && room.length[0] < want) {
    chain.blocks.push_back(newBlock(chain, nextBlockSize(chain, want - room.length[0])));
    room.data[1] = chain.blocks.back()->bytes.get();
    room.length[1] = chain.blocks.back()->capacity;
    room.count = 2;
  }
  return room;
}

void commitAppend(ByteChain& chain, size_t length) {
  chain.size += length;
  // Bytes are counted into blocks in order, starting at the first open block. This matches how
  // appendBytes fills room.data[0] before room.data[1]. length must not exceed the room handed
  // out.
  for (size_t i = firstOpenBlock(chain); length > 0 && i < chain.blocks.size(); ++i) {
    Block& block = *chain.blocks[i];
    size_t take = std::min(length, freeRoom(block));
    block.size += take;
    length -= take;
  }
}

void appendBytes(ByteChain& chain, const char* data, size_t length) {
  while (length > 0) {
    AppendRoom room = appendRoom(chain, length);
    size_t done = 0;
    for (int i = 0; i < room.count && done < length; ++i) {
      size_t take = std::min(length - done, room.length[i]);
      std::memcpy(room.data[i], data + done, take);
      done += take;
    }
    commitAppend(chain, done);
    data += done;
    length -= done;
  }
}

void dropFront(ByteChain& chain, size_t length) {
  length = std::min(length, chain.size);
  chain.size -= length;
  while (length > 0) {
    const Block& front = *chain.blocks.front();
    // The front block's size still includes the skipped bytes, so only size minus skip is held.
    // Dropping 50 with skip 100 in a 4096-byte block leaves skip at 150.
    size_t inFront = front.size - chain.skip;
    if (length < inFront) {
      chain.skip += length;
      return;
    }
    length -= inFront;
    chain.skip = 0;
    // (a reply that still sends from the block holds it too: such a block is never written again)
    if (!chain.spare && chain.blocks.front().use_count() == 1 && chain.blocks.front()->capacity == kLargestBlock)
      chain.spare = std::move(chain.blocks.front());
    chain.blocks.pop_front();
  }
}

void releaseUnwrittenRoom(ByteChain& chain) {
  chain.spare.reset();
  if (chain.blocks.empty()) return;
  Block& last = *chain.blocks.back();
  // Only the unwritten tail of the last block goes back; written bytes stay.
  giveBackPages(last.bytes.get() + last.size, last.capacity - last.size);
}

size_t appendPieces(const ByteChain& chain, size_t offset, std::vector<BytePiece>& pieces, size_t most) {
  // Block sizes include the dropped bytes at the front, so offset is shifted by skip to count from
  // the first held byte.
  offset += chain.skip;
  size_t taken = 0;
  for (const BlockRef& block : chain.blocks) {
    if (taken == most) break;
    if (offset >= block->size) {
      offset -= block->size;
      continue;
    }
    const size_t length = std::min(block->size - offset, most - taken);
    pieces.push_back(BytePiece{block, block->bytes.get() + offset, length});
    taken += length;
    offset = 0;
  }
  return taken;
}

size_t newestPieces(const ByteChain& chain, size_t length, BytePiece out[2]) {
  BytePiece found[2];
  size_t count = 0;
  // The chain is walked backward and empty blocks are skipped, such as a fresh block that has not
  // been written yet. At most two pieces are taken, so fewer than length bytes come back when the
  // newest bytes span more blocks.
  for (size_t i = chain.blocks.size(); i-- > 0 && length > 0 && count < 2;) {
    const BlockRef& block = chain.blocks[i];
    const size_t start = i == 0 ? chain.skip : 0;
    const size_t held = block->size - start;
    if (held == 0) continue;
    const size_t take = std::min(held, length);
    found[count++] = BytePiece{block, block->bytes.get() + block->size - take, take};
    length -= take;
  }
  // The pieces are collected newest first and reversed here, so out holds them oldest first.
  for (size_t i = 0; i < count; ++i) out[i] = std::move(found[count - 1 - i]);
  return count;
}

size_t replySize(const ReplyBytes& reply) {
  size_t size = reply.head.size();
  for (const BytePiece& piece : reply.pieces) size += piece.length;
  return size;
}

std::string flatten(const ReplyBytes& reply) {
  std::string bytes = reply.head;
  for (const BytePiece& piece : reply.pieces) bytes.append(piece.data, piece.length);
  return bytes;
}

}  // namespace kor
