#pragma once
// Output cut to a byte budget for a reader with limited room (a model's context, a host's
// message buffer): the beginning and the end are kept, the middle is left out and said to be.
#include <cstddef>
#include <functional>
#include <string>

namespace kor {

// Which bytes of an output to keep: [0, headEnd) and [tailStart, size). Nothing is left out
// (headEnd == tailStart == size) when the output fits the budget.
struct BudgetCut {
  size_t headEnd = 0;
  size_t tailStart = 0;
  size_t omitted() const { return tailStart - headEnd; }
};

// Half of maxBytes for the head and the rest for the tail, each cut where a UTF-8 character
// starts and, when a line ends in the last quarter of its half, just after that line end.
BudgetCut cutToBudget(const std::string& bytes, size_t maxBytes);

// The line (with its line feed) that stands where bytes were left out: how many, and how to read them (hint, e.g.
// "korctl read s --cursor 1200").
std::string omissionNote(size_t omitted, const std::string& hint);

// An output cut to a budget and shown: the head and the tail each passed through show (each on
// its own, so a sequence cut in two is not joined), with the omission note between them.
struct BudgetedText {
  std::string text;
  size_t omitted = 0;         // raw bytes left out
  long long omittedFrom = -1; // the cursor of the first of them (firstCursor + the head's length)
};
// firstCursor is the cursor of the output's first byte; hint(cursor) says how to read from it.
BudgetedText budgetText(const std::string& raw, long long firstCursor, size_t maxBytes,
                        const std::function<std::string(const std::string&)>& show,
                        const std::function<std::string(long long cursor)>& hint);

}  // namespace kor
