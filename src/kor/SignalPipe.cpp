/*
 * Turns signals into events that a poll can wait on. Each handler sets a sig_atomic_t flag where
 * one is needed, then writes a byte to the pipe, so the read end becomes readable.
 * installSignalPipe must run first, since the read end is -1 until it does. The loop drains the
 * pipe and then reads the flags through terminateSignal and takeLoginNotice.
 */
#include "kor/SignalPipe.h"

#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "base/FdIo.h"
#include "base/Signals.h"

namespace kor {

namespace {

int signalPipe[2] = {-1, -1};
// Zero until SIGTERM arrives, then the signal's number, so callers can test it as a truth value.
volatile sig_atomic_t stopSignal = 0;
volatile sig_atomic_t loginNotice = 0;

void wake(char byte) { pokeWakePipe(signalPipe[1], byte); }

void onTerminate(int sig) {
  stopSignal = sig;
  wake(2);
}

void onChild(int) { wake(1); }

void onLoginNotice(int) {
  loginNotice = 1;
  wake(3);
}

}  // namespace

void installSignalPipe() {
  if (!openWakePipe(signalPipe)) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  // SIGXFSZ too: a file size limit makes a write fail (and the daemon say so), not end it.
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGXFSZ}) setSignalAction(sig, SIG_IGN);
  setSignalAction(SIGCHLD, onChild, SA_RESTART | SA_NOCLDSTOP);
  setSignalAction(SIGTERM, onTerminate, SA_RESTART);
  setSignalAction(SIGUSR1, onLoginNotice, SA_RESTART);
}

int signalPipeReadEnd() { return signalPipe[0]; }

void drainSignalPipe() { drainWakePipe(signalPipe[0]); }

int terminateSignal() { return stopSignal; }

bool takeLoginNotice() {
  if (!loginNotice) return false;
  loginNotice = 0;
  return true;
}

}  // namespace kor
