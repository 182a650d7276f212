// The daemon's request reader, fed the same bytes in pieces and all at once, then the
// per-type payload rules a complete request goes through.
#include "FuzzSupport.h"
#include "base/Wire.h"
#include "kor/RequestReader.h"
#include "kor/Requests.h"

using namespace kor;

namespace {

// The stream goes in slices of piece bytes, the last one shorter: 10 bytes with piece 4 are fed as
// 4, 4 and 2.
void feedInPieces(RequestReader& reader, const std::string& stream, size_t piece, const RequestLimits& limits) {
  ReadState last = ReadState::NeedMore;
  for (size_t at = 0; at < stream.size(); at += piece) {
    const size_t count = std::min(piece, stream.size() - at);
    // Header bytes plus payload bytes held so far, to check that an unfinished frame drops none of
    // the slice.
    const size_t heldBefore = reader.headerGot + reader.payload.size();
    const ReadState state = feedRequest(reader, stream.data() + at, count, limits);
    FUZZ_CHECK(last == ReadState::NeedMore || state == last);  // a decision is final
    FUZZ_CHECK(reader.payload.size() <= reader.length);
    // An unfinished frame keeps every byte it was given.
    if (state == ReadState::NeedMore) FUZZ_CHECK(reader.headerGot + reader.payload.size() == heldBefore + count);
    last = state;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Slices of 1 to 17 bytes, chosen by the first input byte.
  const size_t piece = data[0] % 17 + 1;
  RequestLimits limits;
  // With the second byte's high bit set, its low seven bits lower the queued-input limit by that
  // many 4096-byte steps: 0x83 gives kMaxQueuedInput minus 12288. Otherwise the default limits
  // apply.
  if (data[1] & 0x80) limits.queuedInput = kMaxQueuedInput - (data[1] & 0x7f) * 4096u;
  const std::string stream = fuzz::bytes(data + 2, size - 2);

  // Both readers must end alike, so no result may depend on how the reads happened to split the
  // stream.
  RequestReader whole, pieces;
  feedRequest(whole, stream.data(), stream.size(), limits);
  feedInPieces(pieces, stream, piece, limits);
  FUZZ_CHECK(whole.state == pieces.state && whole.type == pieces.type && whole.payload == pieces.payload &&
             whole.rejection == pieces.rejection && bytesWanted(whole) == bytesWanted(pieces));

  switch (whole.state) {
    case ReadState::Complete: {
      // A complete request holds exactly its declared length, wants nothing more, and has a header
      // its type's rules accept.
      FUZZ_CHECK(whole.payload.size() == whole.length && bytesWanted(whole) == 0);
      FUZZ_CHECK(checkRequestHeader(whole.type, whole.length).empty());
      if (whole.type == kResize) {
        TermSize sizeNow;
        // An accepted resize keeps every dimension within 16 bits, 0 to 65535.
        if (applyResize(whole.payload, sizeNow).empty())
          for (int value : {sizeNow.rows, sizeNow.cols, sizeNow.pixelWidth, sizeNow.pixelHeight})
            FUZZ_CHECK(value >= 0 && value <= 65535);
      }
      if (whole.type == kReadOutput || whole.type == kSniff) FUZZ_CHECK(whole.payload.size() == 8);
      if (whole.type == kWaitRead) {
        FUZZ_CHECK(whole.payload.size() == kWaitReadSize || whole.payload.size() == kLimitedWaitReadSize);
        // A wait-read payload of either accepted size must survive encoding and decoding with
        // every field unchanged.
        const WaitRead read = decodeWaitRead(whole.payload.data(), whole.payload.size());
        const std::string again = encodeWaitRead(read);
        const WaitRead reread = decodeWaitRead(again.data(), again.size());
        FUZZ_CHECK(reread.readType == read.readType && reread.cursor == read.cursor &&
                   reread.waitMs == read.waitMs && reread.maxBytes == read.maxBytes);
      }
      break;
    }
    case ReadState::Rejected:
      // A rejected request carries a reason and keeps no payload.
      FUZZ_CHECK(!whole.rejection.empty() && whole.payload.empty());
      break;
    case ReadState::NeedMore:
      // A reader still waiting always asks for at least one more byte, so its caller never stalls
      // on a zero-byte read.
      FUZZ_CHECK(bytesWanted(whole) > 0);
      break;
  }
  return 0;
}
