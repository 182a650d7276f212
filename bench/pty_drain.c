/* The reference for bench/kor_ingest.py and bench/ingest_table.py: runs sh -c CMD on a new
   pseudo-terminal (of ROWS x COLS, default 24x80) and reads its output until the end, counting
   bytes and nothing else. usage: pty_drain CMD [ROWS COLS] */
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  struct winsize size = {24, 80, 0, 0};
  if (argc > 3) {
    size.ws_row = (unsigned short)atoi(argv[2]);
    size.ws_col = (unsigned short)atoi(argv[3]);
  }
  int master;
  pid_t pid = forkpty(&master, NULL, NULL, &size);
  if (pid < 0) return 1;
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", argv[1], (char*)NULL);
    _exit(127);
  }
  static char buffer[65536];
  long long total = 0;
  for (;;) {
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    total += got;
  }
  waitpid(pid, NULL, 0);
  printf("%lld\n", total);
  return 0;
}
