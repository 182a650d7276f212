#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace kor {

// The most input one request may carry.
constexpr uint32_t kMaxInputLength = 64u * 1024 * 1024;

// Why a request with this header cannot be served (the text of the error reply), or ""
// when its payload should be read.
std::string checkRequestHeader(uint8_t type, uint32_t length);

// A terminal size as a resize request leaves it.
struct TermSize {
  int rows = 24;
  int cols = 80;
  int pixelWidth = 0;
  int pixelHeight = 0;
};

// Applies a serialized TerminalInfo to size (fields it leaves out keep their value): a value
// past what a terminal can claim becomes the largest it can; a negative one, or a size below
// the smallest a session takes (TerminalLimits.h), is refused with its error text. "" when
// applied.
std::string applyResize(const std::string& payload, TermSize& size);

}  // namespace kor
