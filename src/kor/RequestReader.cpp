/*
 * Reads one framed request from a client's bytes in pieces as they arrive. feedRequest first fills
 * the fixed-size header, then headerComplete decodes the type and length and decides whether the
 * payload will be read, and then feedRequest collects the payload. The reader's state moves from
 * NeedMore to Complete, or to Rejected, where discard counts the refused payload bytes still to
 * come so they can be skipped before the next frame. bytesWanted tells the caller how many bytes
 * the current state still expects.
 */
#include "kor/RequestReader.h"

#include <algorithm>

#include "kor/Requests.h"

namespace kor {

namespace {

// Why a request with the header just read cannot be served, or "".
std::string admissionError(const RequestReader& reader, const RequestLimits& limits) {
  std::string error = checkRequestHeader(reader.type, reader.length);
  // Input-carrying requests are also refused when this payload, added to what already waits for
  // the shell, would pass maxQueuedInput; e.g. 60 bytes queued, a 50-byte request and a limit of
  // 100 give the error.
  if (error.empty() && carriesInput(reader.type) &&
      limits.queuedInput + reader.length > limits.maxQueuedInput)
    error = "the session's shell is not reading its input (" + std::to_string(limits.queuedInput) +
            " bytes waiting)";
  return error;
}

void headerComplete(RequestReader& reader, const RequestLimits& limits) {
  const FrameHeader frame = decodeFrameHeader(reader.header);
  reader.type = frame.type;
  reader.length = frame.length;
  reader.rejection = admissionError(reader, limits);
  if (!reader.rejection.empty()) {
    reader.state = ReadState::Rejected;
    // The refused payload still arrives on the stream, so its whole length is counted to be
    // skipped.
    reader.discard = reader.length;
    return;
  }
  // With no payload the request is complete as soon as its header is; otherwise a header ending
  // exactly at the end of data would leave the reader waiting for bytes that never come.
  if (reader.length == 0) {
    reader.state = ReadState::Complete;
    return;
  }
  // A secret is read into its final place, so no reallocation leaves copies behind.
  if (mayCarrySecret(reader.type) && reader.length <= 1024 * 1024) reader.payload.reserve(reader.length);
}

}  // namespace

ReadState feedRequest(RequestReader& reader, const char* data, size_t length, const RequestLimits& limits) {
  while (length > 0 && reader.state == ReadState::NeedMore) {
    if (reader.headerGot < kFrameHeaderSize) {
      size_t take = std::min(length, kFrameHeaderSize - reader.headerGot);
      std::copy(data, data + take, reader.header + reader.headerGot);
      reader.headerGot += take;
      data += take;
      length -= take;
      // The header is decoded only once all its bytes are in; the bytes left in data then go to
      // the payload in the same call, unless the header was refused.
      if (reader.headerGot == kFrameHeaderSize) headerComplete(reader, limits);
      continue;
    }
    // Takes no more than the payload still lacks, so the loop stops at the end of this frame.
    size_t take = std::min<size_t>(length, reader.length - reader.payload.size());
    reader.payload.append(data, take);
    data += take;
    length -= take;
    if (reader.payload.size() == reader.length) reader.state = ReadState::Complete;
  }
  // After a rejection, the bytes left in this call count against discard, clamped at zero; e.g.
  // discard 100 with 30 bytes left gives 70, and a later call subtracts its whole length.
  if (reader.state == ReadState::Rejected) reader.discard -= std::min<uint64_t>(reader.discard, length);
  return reader.state;
}

// In NeedMore the rest of the header, else the rest of the payload; when rejected the bytes still
// to skip; 0 once complete.
uint64_t bytesWanted(const RequestReader& reader) {
  switch (reader.state) {
    case ReadState::NeedMore:
      if (reader.headerGot < kFrameHeaderSize) return kFrameHeaderSize - reader.headerGot;
      return reader.length - reader.payload.size();
    case ReadState::Rejected:
      return reader.discard;
    case ReadState::Complete:
      break;
  }
  return 0;
}

}  // namespace kor
