/*
 * Keeps a long output's head and tail within a byte budget: cutToBudget picks the two bounds, and
 * budgetText shows each kept piece on its own, with a note naming the cursor of the first left-out
 * byte between them.
 */
#include "text/Budget.h"

#include "text/Utf8.h"

namespace kor {

namespace {

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

BudgetCut cutToBudget(const std::string& bytes, size_t maxBytes) {
  BudgetCut cut;
  if (bytes.size() <= maxBytes) {
    cut.headEnd = cut.tailStart = bytes.size();
    return cut;
  }
  const size_t headRoom = maxBytes / 2;
  const size_t tailRoom = maxBytes - headRoom;
  cut.headEnd = utf8CutPoint(bytes, headRoom);
  const size_t lineEnd = headRoom == 0 ? std::string::npos : bytes.rfind('\n', headRoom - 1);
  // A line end moves the head's cut only when it falls in the last quarter: with maxBytes 100,
  // headRoom is 50 and the threshold 38, so a line feed at 40 makes headEnd 41, while one at 30 is
  // ignored.
  if (lineEnd != std::string::npos && lineEnd + 1 >= headRoom - headRoom / 4) cut.headEnd = lineEnd + 1;

  size_t tailStart = bytes.size() - tailRoom;
  while (tailStart < bytes.size() && isContinuation(bytes[tailStart])) ++tailStart;
  const size_t nextLine = bytes.find('\n', tailStart);
  // The tail moves past a line end only when it does not already start a line and that line end
  // lies within a quarter of tailRoom: 1000 bytes with tailRoom 50 start at 950, and a line feed
  // at 958 moves the start to 959.
  if (tailStart > 0 && bytes[tailStart - 1] != '\n' && nextLine != std::string::npos &&
      nextLine + 1 - tailStart <= tailRoom / 4)
    tailStart = nextLine + 1;
  cut.tailStart = tailStart;
  return cut;
}

std::string omissionNote(size_t omitted, const std::string& hint) {
  return "[... " + std::to_string(omitted) + " bytes of output left out here; " + hint + " ...]\n";
}

BudgetedText budgetText(const std::string& raw, long long firstCursor, size_t maxBytes,
                        const std::function<std::string(const std::string&)>& show,
                        const std::function<std::string(long long cursor)>& hint) {
  BudgetedText result;
  const BudgetCut cut = cutToBudget(raw, maxBytes);
  if (cut.omitted() == 0) {
    result.text = show(raw);
    return result;
  }
  result.omitted = cut.omitted();
  result.omittedFrom = firstCursor + static_cast<long long>(cut.headEnd);
  result.text = show(raw.substr(0, cut.headEnd));
  // The note is put on a line of its own.
  if (!result.text.empty() && result.text.back() != '\n') result.text += '\n';
  result.text += omissionNote(result.omitted, hint(result.omittedFrom));
  result.text += show(raw.substr(cut.tailStart));
  return result;
}

}  // namespace kor
