#include "base/Cancellation.h"

#include "base/Signals.h"

namespace kor {

namespace {

CancelToken* signalled[NSIG] = {};

void onCancel(int sig) {
  if (sig > 0 && sig < NSIG && signalled[sig]) signalled[sig]->requested = sig;
}

}  // namespace

void cancelOnSignal(int sig, CancelToken& token) {
  if (sig <= 0 || sig >= NSIG) return;
  signalled[sig] = &token;
  setSignalAction(sig, onCancel);
}

}  // namespace kor
