/*
 * Measures how long one process group other than the shell has held the terminal; a new group
 * restarts the clock.
 */
#include "run/TerminalHolder.h"

namespace kor {

bool HolderWatch::held(const TerminalHolder& holder, Clock::time_point now) {
  if (!holder.other()) {
    group_ = 0;
    return false;
  }
  if (holder.group != group_) {
    group_ = holder.group;
    since_ = now;
  }
  return now - since_ >= kHeldFor;
}

}  // namespace kor
