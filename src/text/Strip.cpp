/*
 * Strips terminal control sequences through a chain of stages: OSC strings (ESC ] up to BEL or ESC
 * \) first, then CSI sequences, then two-byte ESC sequences, and last every carriage return. Each
 * stage keeps its partial sequence in its own state struct, so input can arrive in pieces. A stage
 * that cannot finish a sequence hands the bytes it held on unchanged. AnsiStripper keeps the
 * output produced by complete input separate from the tail that flushing unfinished stages would
 * add, so that tail can be dropped and rebuilt.
 */
#include "text/Strip.h"

#include <cstring>

namespace kor {

using namespace strip_detail;

namespace {

const char kEsc = 0x1b;
const char kBel = 0x07;
const char kEscBracket[] = {0x1b, ']'};

// Only digits, ';' and '?' count as parameter bytes, so a CSI containing any other byte is handed
// on rather than dropped.
bool isParam(unsigned char c) { return (c >= '0' && c <= '9') || c == ';' || c == '?'; }
bool isIntermediate(unsigned char c) { return c >= 0x20 && c <= 0x2f; }
bool isFinal(unsigned char c) { return c >= 0x40 && c <= 0x7e; }
// Second bytes 0x40-0x5f other than '[' (0x5b), which starts a CSI, e.g. ESC M.
bool isTwoByteSecond(unsigned char c) { return (c >= 0x40 && c <= 0x5a) || (c >= 0x5c && c <= 0x5f); }

const char* findEsc(const char* p, const char* end) {
  return static_cast<const char*>(std::memchr(p, kEsc, static_cast<size_t>(end - p)));
}

// Last stage: drops carriage returns.
struct CrSink {
  std::string& out;
  void feed(const char* p, size_t n) {
    const char* end = p + n;
    while (p < end) {
      // Copies each run between carriage returns, so every CR is dropped, whether alone or before
      // a line feed.
      const char* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
      if (!cr) {
        out.append(p, static_cast<size_t>(end - p));
        return;
      }
      out.append(p, static_cast<size_t>(cr - p));
      p = cr + 1;
    }
  }
};

// A match starts only at ESC. On a failed attempt the regex engine moves on by one byte, and
// since no stage's candidate can hold a second ESC, the next attempt starts at the byte that
// made the candidate fail; each stage therefore re-reads at most that one byte.

template <class Next>
void feedTwoByte(TwoByteStage& s, const char* p, size_t n, Next& next) {
  const char* end = p + n;
  while (p < end) {
    // An ESC that ended the previous piece is decided by this piece's first byte.
    if (s.sawEsc) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (isTwoByteSecond(c)) {
        s.sawEsc = false;
        ++p;
        continue;
      }
      // Not a two-byte sequence, so the ESC is kept; a following ESC stays pending, so ESC ESC M
      // yields one ESC and drops ESC M.
      next.feed(&kEsc, 1);
      if (c == 0x1b) {
        ++p;
        continue;
      }
      s.sawEsc = false;
    }
    const char* esc = findEsc(p, end);
    if (!esc) {
      next.feed(p, static_cast<size_t>(end - p));
      return;
    }
    next.feed(p, static_cast<size_t>(esc - p));
    s.sawEsc = true;
    p = esc + 1;
  }
}

template <class Next>
void finishTwoByte(TwoByteStage& s, Next& next) {
  if (s.sawEsc) next.feed(&kEsc, 1);
  s.sawEsc = false;
}

template <class Next>
void feedCsi(CsiStage& s, const char* p, size_t n, Next& next) {
  const char* end = p + n;
  while (p < end) {
    switch (s.state) {
      case CsiStage::kIdle: {
        const char* esc = findEsc(p, end);
        if (!esc) {
          next.feed(p, static_cast<size_t>(end - p));
          return;
        }
        next.feed(p, static_cast<size_t>(esc - p));
        s.state = CsiStage::kEsc;
        p = esc + 1;
        break;
      }
      case CsiStage::kEsc:
        // The bytes of an ESC [ are held in pending until the final byte decides whether they are
        // dropped or passed on.
        if (*p == '[') {
          s.pending.assign("\x1b[");
          s.state = CsiStage::kParams;
          ++p;
        } else {
          next.feed(&kEsc, 1);
          // A second ESC keeps the state at kEsc, since it may itself open a CSI.
          if (*p == kEsc) ++p;
          else s.state = CsiStage::kIdle;
        }
        break;
      case CsiStage::kParams:
      case CsiStage::kIntermediates: {
        const char* q = p;
        if (s.state == CsiStage::kParams)
          while (q < end && isParam(static_cast<unsigned char>(*q))) ++q;
        if (q < end && isIntermediate(static_cast<unsigned char>(*q))) {
          s.state = CsiStage::kIntermediates;
          while (q < end && isIntermediate(static_cast<unsigned char>(*q))) ++q;
        }
        s.pending.append(p, static_cast<size_t>(q - p));
        p = q;
        // The piece ended inside the sequence; pending waits for the next piece.
        if (p == end) return;
        if (isFinal(static_cast<unsigned char>(*p))) {
          ++p;  // a whole sequence: dropped
        } else {
          // A byte that cannot continue a CSI: the held bytes go on, and p is not advanced, so
          // that byte is read again in kIdle.
          next.feed(s.pending.data(), s.pending.size());
        }
        s.pending.clear();
        s.state = CsiStage::kIdle;
        break;
      }
    }
  }
}

template <class Next>
void finishCsi(CsiStage& s, Next& next) {
  // At end of input an unfinished sequence is handed on exactly as received.
  if (s.state == CsiStage::kEsc) next.feed(&kEsc, 1);
  if (s.state == CsiStage::kParams || s.state == CsiStage::kIntermediates)
    next.feed(s.pending.data(), s.pending.size());
  s.pending.clear();
  s.state = CsiStage::kIdle;
}

template <class Next>
void feedOsc(OscStage& s, const char* p, size_t n, Next& next) {
  const char* end = p + n;
  while (p < end) {
    switch (s.state) {
      case OscStage::kIdle: {
        const char* esc = findEsc(p, end);
        if (!esc) {
          next.feed(p, static_cast<size_t>(end - p));
          return;
        }
        next.feed(p, static_cast<size_t>(esc - p));
        s.state = OscStage::kEsc;
        p = esc + 1;
        break;
      }
      case OscStage::kEsc:
        if (*p == ']') {
          s.pending.assign(kEscBracket, 2);
          s.state = OscStage::kBody;
          ++p;
        } else {
          next.feed(&kEsc, 1);
          if (*p == kEsc) ++p;
          else s.state = OscStage::kIdle;
        }
        break;
      case OscStage::kBody: {
        const char* q = p;
        while (q < end && *q != kBel && *q != kEsc) ++q;
        // Body bytes are held until BEL or ESC; a complete OSC with either terminator is dropped
        // whole.
        s.pending.append(p, static_cast<size_t>(q - p));
        p = q;
        if (p == end) return;
        if (*p == kBel) {
          s.pending.clear();
          s.state = OscStage::kIdle;
        } else {
          s.state = OscStage::kBodyEsc;
        }
        ++p;
        break;
      }
      case OscStage::kBodyEsc:
        if (*p == '\\') {
          s.pending.clear();
          s.state = OscStage::kIdle;
          ++p;
        } else {
          // No terminator: the sequence stays, and its closing ESC may open the next one.
          next.feed(s.pending.data(), s.pending.size());
          s.pending.clear();
          // p is not advanced, so the byte after the ESC is read again in kEsc and may open a new
          // OSC.
          s.state = OscStage::kEsc;
        }
        break;
    }
  }
}

// What the OSC stage hands on when the input ends here; does not change the stage.
template <class Next>
void drainOsc(const OscStage& s, Next& next) {
  // For kBodyEsc the held body goes before its trailing ESC, keeping the bytes in their order.
  if (s.state == OscStage::kEsc) next.feed(&kEsc, 1);
  if (s.state == OscStage::kBody || s.state == OscStage::kBodyEsc) next.feed(s.pending.data(), s.pending.size());
  if (s.state == OscStage::kBodyEsc) next.feed(&kEsc, 1);
}

struct ToTwoByte {
  TwoByteStage& stage;
  CrSink& next;
  void feed(const char* p, size_t n) { feedTwoByte(stage, p, n, next); }
};
struct ToCsi {
  CsiStage& stage;
  ToTwoByte& next;
  void feed(const char* p, size_t n) { feedCsi(stage, p, n, next); }
};

// Runs whatever the stages still hold through the rest of the pipeline, as at the end of input.
void drain(const OscStage& osc, CsiStage& csi, TwoByteStage& twoByte, std::string& out) {
  // Each stage's leftovers must pass through the stages after it, so they are flushed in pipeline
  // order: OSC, then CSI, then two-byte.
  CrSink sink{out};
  ToTwoByte toTwoByte{twoByte, sink};
  ToCsi toCsi{csi, toTwoByte};
  drainOsc(osc, toCsi);
  finishCsi(csi, toTwoByte);
  finishTwoByte(twoByte, sink);
}

}  // namespace

void AnsiStripper::feed(const char* data, size_t length) {
  // Drops whatever tail a previous text() call appended, so new output follows only settled text.
  out.resize(settled);
  CrSink sink{out};
  ToTwoByte toTwoByte{twoByte, sink};
  ToCsi toCsi{csi, toTwoByte};
  feedOsc(osc, data, length, toCsi);
  // settled covers only bytes the stages have finished with; bytes they still hold are not
  // included.
  settled = out.size();
}

const std::string& AnsiStripper::text() {
  out.resize(settled);
  // text() flushes copies of the CSI and two-byte stages, and drainOsc leaves the OSC stage as it
  // is, so later feed calls continue from the held state.
  CsiStage csiCopy = csi;
  TwoByteStage twoByteCopy = twoByte;
  drain(osc, csiCopy, twoByteCopy, out);
  return out;
}

std::string stripAnsi(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  OscStage osc;
  CsiStage csi;
  TwoByteStage twoByte;
  CrSink sink{out};
  ToTwoByte toTwoByte{twoByte, sink};
  ToCsi toCsi{csi, toTwoByte};
  feedOsc(osc, text.data(), text.size(), toCsi);
  // Flushes unfinished sequences, since no more input follows.
  drain(osc, csi, twoByte, out);
  return out;
}

std::string plainText(const std::string& text) {
  std::string stripped = stripAnsi(text);
  std::string plain;
  plain.reserve(stripped.size());
  for (size_t i = 0; i < stripped.size(); ++i) {
    // Also removes character-set designations (ESC, one of ( ) * + - . /, and a final byte), which
    // the stages pass on; the nonzero check keeps strchr from matching the string's terminator,
    // and i + 2 < size requires the final byte.
    if (stripped[i] == kEsc && i + 2 < stripped.size() && stripped[i + 1] != 0 &&
        std::strchr("()*+-./", stripped[i + 1])) {
      i += 2;  // ESC, the set's slot and its final byte
      continue;
    }
    plain += stripped[i];
  }
  return plain;
}

}  // namespace kor
