// The idle floor of this machine: a process that does nothing but the back
// end's two polls (a 150 ms and a 200 ms sleep, each in its own thread).
//   sleepers                 bare
//   sleepers FILE            FILE mapped and every page of it read
//   sleepers --layout SPEC   the back end's memory laid out alike: SPEC holds
//                            "anon <kB>" and "map <offset> <length> <pages> <path>"
//                            lines; each map is made and that many of its
//                            first pages read, and the anonymous memory written
// On some virtual machines a wake-up costs more the more pages a process has
// mapped, and a program that embeds a web engine maps a great many. Runs
// until killed.
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { PAGE = 4096 };

static void *poll_every(void *arg) {
  const long ms = (long)arg;
  const struct timespec period = {ms / 1000, (ms % 1000) * 1000000L};
  for (;;) nanosleep(&period, NULL);
  return NULL;
}

static volatile long sink;

// Maps length bytes of path from offset and reads its first `pages` pages
// (resident pages mostly sit together: a library's code and data in use).
static int map_and_read(const char *path, off_t offset, size_t length, size_t pages) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  const volatile char *at = mmap(NULL, length, PROT_READ, MAP_PRIVATE, fd, offset);
  close(fd);
  if (at == MAP_FAILED) return -1;
  struct stat st;
  const size_t total = length / PAGE;
  if (pages > total) pages = total;
  // Reading past the file's end would fault; keep to what the file holds.
  if (stat(path, &st) == 0 && st.st_size > offset) {
    const size_t in_file = (size_t)(st.st_size - offset + PAGE - 1) / PAGE;
    if (pages > in_file) pages = in_file;
  } else {
    pages = 0;
  }
  for (size_t i = 0; i < pages; ++i) sink += at[i * PAGE];
  return 0;
}

static int lay_out(const char *spec) {
  FILE *f = fopen(spec, "r");
  if (!f) {
    perror(spec);
    return 1;
  }
  char line[8192];
  while (fgets(line, sizeof line, f)) {
    line[strcspn(line, "\n")] = 0;
    unsigned long long kb, offset, length, pages;
    int used = 0;
    if (sscanf(line, "anon %llu", &kb) == 1) {
      char *mem = mmap(NULL, kb * 1024, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mem == MAP_FAILED) {
        perror("mmap");
        return 1;
      }
      for (unsigned long long i = 0; i < kb * 1024; i += PAGE) mem[i] = 1;
    } else if (sscanf(line, "map %llu %llu %llu %n", &offset, &length, &pages, &used) == 3 && used > 0) {
      // A file that cannot be mapped (gone, a device) is left out.
      map_and_read(line + used, (off_t)offset, length, pages);
    }
  }
  fclose(f);
  return 0;
}

int main(int argc, char **argv) {
  if (argc > 2 && strcmp(argv[1], "--layout") == 0) {
    if (lay_out(argv[2]) != 0) return 1;
  } else if (argc > 1) {
    struct stat st;
    if (stat(argv[1], &st) != 0 || map_and_read(argv[1], 0, st.st_size, (st.st_size + PAGE - 1) / PAGE) != 0) {
      perror(argv[1]);
      return 1;
    }
  }
  pthread_t a, b;
  pthread_create(&a, NULL, poll_every, (void *)150L);
  pthread_create(&b, NULL, poll_every, (void *)200L);
  for (;;) pause();
}
