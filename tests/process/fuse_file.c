// SPDX-License-Identifier: MIT
/* A FUSE file system of one regular file, for the tests: mounted on a file, it
 * answers with the bytes of another file, said to be owned by any user, or
 * never answers at all. It stands for what another user may mount at a name in
 * a shared folder.
 *
 *   fuse_file --serve FILE --owner UID [--hang] MOUNTPOINT [FUSE options]
 *
 * Runs in the foreground until unmounted or killed. */
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char* data;
static size_t size;
static uid_t owner;
static int hang;

/* A lookup that never comes back, for as long as the process lives. */
static void Stall(void) {
  for (;;) pause();
}

static int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  if (hang) Stall();
  if (strcmp(path, "/") != 0) return -ENOENT;
  memset(st, 0, sizeof *st);
  st->st_mode = S_IFREG | 0600;
  st->st_nlink = 1;
  st->st_uid = owner;
  st->st_gid = owner;
  st->st_size = (off_t)size;
  return 0;
}

static int Open(const char* path, struct fuse_file_info* fi) {
  (void)path;
  (void)fi;
  if (hang) Stall();
  return 0;
}

static int Read(const char* path, char* buf, size_t count, off_t offset, struct fuse_file_info* fi) {
  (void)path;
  (void)fi;
  if (hang) Stall();
  if ((size_t)offset >= size) return 0;
  if (count > size - (size_t)offset) count = size - (size_t)offset;
  memcpy(buf, data + offset, count);
  return (int)count;
}

static const struct fuse_operations kOperations = {
    .getattr = GetAttr,
    .open = Open,
    .read = Read,
};

static int Load(const char* path) {
  FILE* f = fopen(path, "rb");
  if (!f) return -1;
  fseek(f, 0, SEEK_END);
  long n = ftell(f);
  fseek(f, 0, SEEK_SET);
  data = malloc(n > 0 ? (size_t)n : 1);
  size = data && n > 0 ? fread(data, 1, (size_t)n, f) : 0;
  fclose(f);
  return data ? 0 : -1;
}

int main(int argc, char** argv) {
  char* rest[64];
  int count = 0;
  rest[count++] = argv[0];
  for (int i = 1; i < argc && count < 62; ++i) {
    if (strcmp(argv[i], "--serve") == 0 && i + 1 < argc) {
      if (Load(argv[++i]) != 0) {
        perror(argv[i]);
        return 2;
      }
    } else if (strcmp(argv[i], "--owner") == 0 && i + 1 < argc) {
      owner = (uid_t)strtoul(argv[++i], NULL, 10);
    } else if (strcmp(argv[i], "--hang") == 0) {
      hang = 1;
    } else {
      rest[count++] = argv[i];
    }
  }
  rest[count++] = "-f";
  rest[count] = NULL;
  return fuse_main(count, rest, &kOperations, NULL);
}
