// The idle floor of this machine: a process that does nothing but the back
// end's two polls (a 150 ms and a 200 ms sleep, each in its own thread).
// Given a file, it first maps it and reads every page, as the back end has
// its web engine's library mapped: on some virtual machines a wake-up costs
// more the more pages a process has mapped. Runs until killed.
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static void *poll_every(void *arg) {
  const long ms = (long)arg;
  const struct timespec period = {ms / 1000, (ms % 1000) * 1000000L};
  for (;;) nanosleep(&period, NULL);
  return NULL;
}

int main(int argc, char **argv) {
  if (argc > 1) {
    const int fd = open(argv[1], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      perror(argv[1]);
      return 1;
    }
    const volatile char *pages = mmap(NULL, st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (pages == MAP_FAILED) {
      perror("mmap");
      return 1;
    }
    long sum = 0;
    for (off_t at = 0; at < st.st_size; at += 4096) sum += pages[at];
    (void)sum;
  }
  pthread_t a, b;
  pthread_create(&a, NULL, poll_every, (void *)150L);
  pthread_create(&b, NULL, poll_every, (void *)200L);
  for (;;) pause();
}
