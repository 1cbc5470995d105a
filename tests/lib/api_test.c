/* The C interface as a C89 program sees it, built against the installed header through
 * pkg-config. Arguments: a generic sample, a sample of six pieces and a BENQ-style one; it writes
 * in the current directory, which is empty. Then a collection, the OUTDIR a batch over it wrote,
 * and the number of files that batch wrote. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "romcarve.h"

static int failures = 0;

#define CHECK(condition)                                              \
  do {                                                                \
    if (!(condition)) {                                               \
      fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

static char* Slurp(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  char* bytes;
  long length;
  if (file == NULL) return NULL;
  fseek(file, 0, SEEK_END);
  length = ftell(file);
  fseek(file, 0, SEEK_SET);
  bytes = (char*)malloc((size_t)length + 1);
  *size = fread(bytes, 1, (size_t)length, file);
  fclose(file);
  return bytes;
}

/* Every field of every image of two results agree. */
static int SameImages(const romcarve_result* a, const romcarve_result* b) {
  size_t i;
  romcarve_image x;
  romcarve_image y;
  if (romcarve_result_count(a) != romcarve_result_count(b)) return 0;
  for (i = 0; i < romcarve_result_count(a); ++i) {
    romcarve_result_image(a, i, &x);
    romcarve_result_image(b, i, &y);
    if (x.kind != y.kind || x.form != y.form || x.row != y.row || x.groups != y.groups ||
        x.credible != y.credible || x.start != y.start || x.offset != y.offset ||
        x.size != y.size || strcmp(x.sha256, y.sha256) != 0 || strcmp(x.file, y.file) != 0) {
      return 0;
    }
  }
  return romcarve_result_exit_status(a) == romcarve_result_exit_status(b) &&
         strcmp(romcarve_result_text(a), romcarve_result_text(b)) == 0 &&
         strcmp(romcarve_result_summary(a), romcarve_result_summary(b)) == 0;
}

static romcarve_result* SearchOf(romcarve_source* source) {
  romcarve_result* result;
  CHECK(source != NULL);
  if (source == NULL) return NULL;
  result = romcarve_search(source, NULL);
  CHECK(result != NULL);
  return result;
}

/* The number of the error opening `path` gives, and that its text names the file. */
static int OpenError(const char* path) {
  romcarve_error* error = NULL;
  int number;
  CHECK(romcarve_open_path(path, &error) == NULL);
  CHECK(error != NULL);
  if (error == NULL) return 0;
  number = romcarve_error_number(error);
  CHECK(strncmp(romcarve_error_text(error), path, strlen(path)) == 0);
  romcarve_error_free(error);
  return number;
}

/* The source opened the three ways finds the same, and each image read into a buffer is what the
 * extraction writes under its name. */
static void ThreeWaysAndTheirBytes(const char* path, int images, const char* text) {
  size_t size = 0;
  char* bytes = Slurp(path, &size);
  int fd = open(path, O_RDONLY);
  romcarve_source* by_path = romcarve_open_path(path, NULL);
  romcarve_source* by_fd = romcarve_open_fd(fd, NULL);
  romcarve_source* in_memory = romcarve_open_memory(bytes, size, NULL);
  romcarve_result* searched = SearchOf(by_path);
  romcarve_result* from_fd = SearchOf(by_fd);
  romcarve_result* from_memory = SearchOf(in_memory);
  romcarve_result* written;
  romcarve_error* error = NULL;
  romcarve_image image;
  size_t i;

  CHECK(bytes != NULL && fd >= 0);
  /* The caller's descriptor is its own: still open, its position untouched. */
  CHECK(lseek(fd, 0, SEEK_CUR) == 0);
  close(fd);
  CHECK((int)romcarve_result_count(searched) == images);
  CHECK(SameImages(searched, from_fd));
  CHECK(SameImages(searched, from_memory));
  CHECK(strcmp(romcarve_result_text(searched), text) == 0);

  written = romcarve_extract(by_fd, "IMAGE.BIN", 0, &error);
  CHECK(written != NULL && error == NULL);
  CHECK(romcarve_result_count(written) == romcarve_result_count(searched));
  CHECK(romcarve_result_image(written, 0, &image) == 0 && strcmp(image.file, "IMAGE.BIN") == 0);
  for (i = 0; written != NULL && i < romcarve_result_count(written); ++i) {
    size_t file_size = 0;
    char* file;
    char* buffer;
    romcarve_result_image(written, i, &image);
    file = Slurp(image.file, &file_size);
    buffer = (char*)malloc((size_t)image.size);
    CHECK(file != NULL && (romcarve_int64)file_size == image.size);
    CHECK(romcarve_read_image(in_memory, i, buffer, (size_t)image.size, NULL) == image.size);
    CHECK(file != NULL && memcmp(file, buffer, file_size) == 0);
    /* A buffer one byte short gets nothing, and says why. */
    CHECK(romcarve_read_image(by_path, i, buffer, (size_t)image.size - 1, &error) == -1);
    CHECK(error != NULL && romcarve_error_number(error) == ROMCARVE_BUFFER_TOO_SMALL);
    romcarve_error_free(error);
    /* A descriptor's result is read through its source; the others' without. */
    CHECK(romcarve_result_read(from_fd, i, NULL, buffer, (size_t)image.size, &error) == -1);
    CHECK(romcarve_error_number(error) == ROMCARVE_MISUSE);
    romcarve_error_free(error);
    CHECK(romcarve_result_read(from_fd, i, by_fd, buffer, (size_t)image.size, NULL) == image.size);
    CHECK(memcmp(file, buffer, file_size) == 0);
    CHECK(romcarve_result_read(from_memory, i, NULL, buffer, (size_t)image.size, NULL) ==
          image.size);
    CHECK(memcmp(file, buffer, file_size) == 0);
    free(file);
    free(buffer);
  }
  CHECK(romcarve_read_image(by_path, romcarve_result_count(searched), NULL, 0, &error) == -1);
  CHECK(romcarve_error_number(error) == ROMCARVE_MISUSE);
  romcarve_error_free(error);
  /* No buffer at all, with room claimed: refused before anything is read. */
  CHECK(romcarve_read_image(by_path, 0, NULL, 1u << 20, &error) == -1);
  CHECK(romcarve_error_number(error) == ROMCARVE_MISUSE);
  romcarve_error_free(error);
  CHECK(romcarve_result_read(searched, 0, NULL, NULL, 1u << 20, &error) == -1);
  CHECK(romcarve_error_number(error) == ROMCARVE_MISUSE);
  romcarve_error_free(error);
  CHECK(romcarve_result_read(NULL, 0, NULL, NULL, 0, &error) == -1);
  CHECK(romcarve_error_number(error) == ROMCARVE_MISUSE);
  romcarve_error_free(error);
  CHECK(romcarve_result_image(searched, romcarve_result_count(searched), &image) ==
        ROMCARVE_MISUSE);

  romcarve_result_free(searched);
  romcarve_result_free(from_fd);
  romcarve_result_free(from_memory);
  romcarve_result_free(written);
  romcarve_close(by_path);
  romcarve_close(by_fd);
  romcarve_close(in_memory);
  free(bytes);
}

#define CANARY 0xA5
#define GUARD 64

/* Each image of the updater at `path`, read into buffers of sizes around its own, each followed
 * by canaries: a buffer too small is left as it was, a large enough one filled with the image's
 * bytes and nothing behind them. */
static void BufferSizes(const char* path) {
  romcarve_source* source = romcarve_open_path(path, NULL);
  romcarve_result* result = SearchOf(source);
  romcarve_error* error = NULL;
  romcarve_image image;
  size_t i;
  size_t k;
  size_t j;
  romcarve_close(source); /* a result outlives its source */
  for (i = 0; result != NULL && i < romcarve_result_count(result); ++i) {
    size_t size;
    size_t sizes[6];
    unsigned char* exact;
    romcarve_result_image(result, i, &image);
    size = (size_t)image.size;
    sizes[0] = 0;
    sizes[1] = 1;
    sizes[2] = 16384;
    sizes[3] = size - 1;
    sizes[4] = size;
    sizes[5] = size + 1;
    exact = (unsigned char*)malloc(size);
    CHECK(romcarve_result_read(result, i, NULL, exact, size, NULL) == image.size);
    for (k = 0; k < sizeof sizes / sizeof sizes[0]; ++k) {
      unsigned char* buffer = (unsigned char*)malloc(sizes[k] + GUARD);
      romcarve_int64 read;
      int kept = 1;
      memset(buffer, CANARY, sizes[k] + GUARD);
      read = romcarve_result_read(result, i, NULL, buffer, sizes[k], &error);
      if (sizes[k] < size) {
        CHECK(read == -1 && romcarve_error_number(error) == ROMCARVE_BUFFER_TOO_SMALL);
        for (j = 0; j < sizes[k] + GUARD; ++j) kept = kept && buffer[j] == CANARY;
      } else {
        CHECK(read == image.size && error == NULL);
        kept = memcmp(buffer, exact, size) == 0;
        for (j = size; j < sizes[k] + GUARD; ++j) kept = kept && buffer[j] == CANARY;
      }
      CHECK(kept);
      romcarve_error_free(error);
      error = NULL;
      free(buffer);
    }
    free(exact);
  }
  romcarve_result_free(result);
}

/* Copies the file at `from` to `to`. */
static void Copy(const char* from, const char* to) {
  size_t size = 0;
  char* bytes = Slurp(from, &size);
  FILE* file = fopen(to, "wb");
  CHECK(bytes != NULL && file != NULL);
  if (bytes == NULL || file == NULL) return;
  CHECK(fwrite(bytes, 1, size, file) == size);
  fclose(file);
  free(bytes);
}

/* A source changed behind a result: bytes changed in place, or another file put at its name, are
 * an error that leaves no part of the image in the buffer. */
static void ChangedSource(const char* path) {
  romcarve_source* source;
  romcarve_result* result;
  romcarve_error* error = NULL;
  romcarve_image image;
  unsigned char* buffer;
  size_t j;
  int cleared = 1;
  int fd;
  Copy(path, "CHANGED.EXE");
  source = romcarve_open_path("CHANGED.EXE", NULL);
  result = SearchOf(source);
  romcarve_close(source);
  if (result == NULL || romcarve_result_image(result, 0, &image) != 0) return;
  buffer = (unsigned char*)malloc((size_t)image.size);

  fd = open("CHANGED.EXE", O_WRONLY);
  CHECK(pwrite(fd, "X", 1, (off_t)(image.offset + image.size / 2)) == 1);
  close(fd);
  memset(buffer, CANARY, (size_t)image.size);
  CHECK(romcarve_result_read(result, 0, NULL, buffer, (size_t)image.size, &error) == -1);
  CHECK(romcarve_error_number(error) == ROMCARVE_SOURCE_CHANGED);
  for (j = 0; j < (size_t)image.size; ++j) cleared = cleared && buffer[j] == 0;
  CHECK(cleared);
  romcarve_error_free(error);

  /* The same bytes again, but in another file under the name. */
  Copy(path, "OTHER.EXE");
  CHECK(rename("OTHER.EXE", "CHANGED.EXE") == 0);
  CHECK(romcarve_result_read(result, 0, NULL, buffer, (size_t)image.size, &error) == -1);
  CHECK(romcarve_error_number(error) == ROMCARVE_SOURCE_CHANGED);
  romcarve_error_free(error);
  CHECK(remove("CHANGED.EXE") == 0);
  CHECK(romcarve_result_read(result, 0, NULL, buffer, (size_t)image.size, &error) == -1);
  CHECK(romcarve_error_number(error) == 53);
  romcarve_error_free(error);
  free(buffer);
  romcarve_result_free(result);
}

#define THREADS 16
#define ROUNDS 4

struct Reader {
  const romcarve_result* result;
  const romcarve_source* source;
  size_t offset;
  const char* const* expected; /* each image's bytes */
  int failed;
};

static void* ReadAll(void* argument) {
  struct Reader* reader = (struct Reader*)argument;
  size_t count = romcarve_result_count(reader->result);
  size_t round;
  size_t n;
  for (round = 0; round < ROUNDS; ++round) {
    for (n = 0; n < count; ++n) {
      size_t i = (n + reader->offset) % count;
      romcarve_image image;
      char* buffer;
      romcarve_result_image(reader->result, i, &image);
      buffer = (char*)malloc((size_t)image.size);
      if (romcarve_result_read(reader->result, i, reader->source, buffer, (size_t)image.size,
                               NULL) != image.size ||
          memcmp(buffer, reader->expected[i], (size_t)image.size) != 0) {
        reader->failed = 1;
      }
      free(buffer);
    }
  }
  return NULL;
}

/* Sixteen threads read the images of one result at once, each starting at another, through its
 * source and without it. */
static void Threads(const char* path) {
  romcarve_source* source = romcarve_open_path(path, NULL);
  romcarve_result* result = SearchOf(source);
  size_t count = romcarve_result_count(result);
  char** expected = (char**)calloc(count + 1, sizeof *expected);
  pthread_t threads[THREADS];
  struct Reader readers[THREADS];
  size_t i;
  for (i = 0; i < count; ++i) {
    romcarve_image image;
    romcarve_result_image(result, i, &image);
    expected[i] = (char*)malloc((size_t)image.size);
    CHECK(romcarve_result_read(result, i, NULL, expected[i], (size_t)image.size, NULL) ==
          image.size);
  }
  for (i = 0; i < THREADS; ++i) {
    readers[i].result = result;
    readers[i].source = i % 2 == 0 ? source : NULL;
    readers[i].offset = i;
    readers[i].expected = (const char* const*)expected;
    readers[i].failed = 0;
    CHECK(pthread_create(&threads[i], NULL, ReadAll, &readers[i]) == 0);
  }
  for (i = 0; i < THREADS; ++i) {
    CHECK(pthread_join(threads[i], NULL) == 0);
    CHECK(!readers[i].failed);
  }
  for (i = 0; i < count; ++i) free(expected[i]);
  free(expected);
  romcarve_result_free(result);
  romcarve_close(source);
}

struct Told {
  int calls;
  int stop;
  romcarve_int64 done;
  romcarve_int64 total;
};

static int Progress(void* context, romcarve_int64 done, romcarve_int64 total) {
  struct Told* told = (struct Told*)context;
  ++told->calls;
  told->done = done;
  told->total = total;
  return told->stop;
}

/* A progress callback is told, and stops a search or run when it says so; romcarve_stop stops
 * the source for good. A stopped run leaves no file. */
static void Stopping(const char* path) {
  romcarve_source* source = romcarve_open_path(path, NULL);
  romcarve_result* result;
  romcarve_error* error = NULL;
  struct Told told = {0, 0, 0, 0};
  struct stat info;
  CHECK(stat(path, &info) == 0);
  CHECK(romcarve_set_progress(source, Progress, &told) == 0);
  result = SearchOf(source);
  CHECK(told.calls >= 1 && told.total == (romcarve_int64)info.st_size && told.done <= told.total);
  romcarve_result_free(result);
  told.stop = 1;
  CHECK(romcarve_extract(source, "STOPPED.BIN", 0, &error) == NULL);
  CHECK(romcarve_error_number(error) == ROMCARVE_STOPPED);
  CHECK(romcarve_error_written_count(error) == 0);
  romcarve_error_free(error);
  CHECK(access("STOPPED.BIN", F_OK) != 0);
  CHECK(romcarve_set_progress(source, NULL, NULL) == 0);
  romcarve_stop(source);
  CHECK(romcarve_search(source, &error) == NULL);
  CHECK(romcarve_error_number(error) == ROMCARVE_STOPPED);
  romcarve_error_free(error);
  CHECK(romcarve_set_progress(NULL, NULL, NULL) == ROMCARVE_MISUSE);
  romcarve_close(source);
}

/* A run that fails at its fourth piece tells the three it wrote, and why it stopped. */
static void FailedRun(const char* pieces) {
  romcarve_source* source = romcarve_open_path(pieces, NULL);
  romcarve_error* error = NULL;
  CHECK(mkdir("FAILED.BI3", 0755) == 0);
  CHECK(romcarve_extract(source, "FAILED.BIN", 0, &error) == NULL);
  CHECK(error != NULL && romcarve_error_errno(error) == EISDIR);
  CHECK(romcarve_error_file(error) != NULL &&
        strcmp(romcarve_error_file(error), "FAILED.BI3") == 0);
  CHECK(romcarve_error_written_count(error) == 3);
  CHECK(strcmp(romcarve_error_written(error, 0), "FAILED.BIN") == 0);
  CHECK(strcmp(romcarve_error_written(error, 2), "FAILED.BI2") == 0);
  CHECK(romcarve_error_written(error, 3) == NULL);
  CHECK(access("FAILED.BI2", F_OK) == 0);
  romcarve_error_free(error);
  romcarve_close(source);
}

/* A target is checked as the command line checks it, and a refused one is left as it was. */
static void TargetRules(const char* program) {
  romcarve_source* source = romcarve_open_path(program, NULL);
  romcarve_error* error = NULL;
  romcarve_result* result;
  struct stat before;
  struct stat after;

  CHECK(stat(program, &before) == 0);
  CHECK(romcarve_extract(source, program, ROMCARVE_FORCE, &error) == NULL);
  CHECK(romcarve_error_number(error) == 55); /* the source itself, forced or not */
  romcarve_error_free(error);

  result = romcarve_extract(source, "KEPT.BIN", 0, NULL);
  CHECK(result != NULL && romcarve_result_exit_status(result) == 0);
  romcarve_result_free(result);
  CHECK(romcarve_extract(source, "KEPT.BIN", ROMCARVE_NO_CLOBBER, &error) == NULL);
  CHECK(romcarve_error_number(error) == 75);
  romcarve_error_free(error);
  CHECK(romcarve_extract(source, "KEPT.BIN", ROMCARVE_FORCE | ROMCARVE_NO_CLOBBER, &error) == NULL);
  CHECK(romcarve_error_number(error) == ROMCARVE_MISUSE);
  romcarve_error_free(error);
  CHECK(romcarve_extract(source, "no-such-directory/IMAGE.BIN", 0, &error) == NULL);
  CHECK(romcarve_error_number(error) == 76);
  romcarve_error_free(error);
  CHECK(stat(program, &after) == 0 && after.st_size == before.st_size &&
        after.st_mtime == before.st_mtime);
  romcarve_close(source);
}

/* The signals whose handling a library could be tempted to take over. */
static const int kSignals[] = {SIGBUS, SIGSEGV, SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
#define SIGNAL_COUNT (sizeof kSignals / sizeof kSignals[0])

static void Handlers(void (*handlers[SIGNAL_COUNT])(int)) {
  size_t i;
  struct sigaction action;
  for (i = 0; i < SIGNAL_COUNT; ++i) {
    CHECK(sigaction(kSignals[i], NULL, &action) == 0);
    handlers[i] = action.sa_handler;
  }
}

/* A walk of `tree` gives every image the batch wrote into `outdir`, by its name there and with
 * its bytes, members' included; an encrypted member is skipped; stopped, it ends as stopped; its
 * images are no longer read once it is closed. */
static void Collection(const char* tree, const char* outdir, size_t files) {
  romcarve_error* error = NULL;
  romcarve_walk* walk = romcarve_walk_open(tree, 0, 0, &error);
  const romcarve_entry* entry;
  romcarve_result* kept = NULL;
  size_t images = 0;
  int members = 0;
  int encrypted = 0;
  char buffer[1 << 18];
  CHECK(walk != NULL);
  if (walk == NULL) return;
  while ((entry = romcarve_walk_next(walk, &error)) != NULL) {
    romcarve_result* result = romcarve_entry_result(entry, &error);
    size_t i;
    if (romcarve_entry_member(entry) != NULL) ++members;
    if (romcarve_entry_skipped(entry) != NULL) {
      encrypted += strcmp(romcarve_entry_skipped(entry), "encrypted") == 0;
      CHECK(result == NULL && error == NULL);
    }
    for (i = 0; i < romcarve_result_count(result); ++i) {
      romcarve_image image;
      char path[4096];
      size_t size = 0;
      char* written;
      romcarve_result_image(result, i, &image);
      sprintf(path, "%s/%s", outdir, image.file);
      written = Slurp(path, &size);
      CHECK(written != NULL && (romcarve_int64)size == image.size);
      CHECK(romcarve_result_read(result, i, NULL, buffer, sizeof buffer, NULL) == image.size);
      CHECK(written != NULL && memcmp(written, buffer, size) == 0);
      free(written);
      ++images;
    }
    if (kept == NULL && romcarve_result_count(result) > 0) {
      kept = result;
    } else {
      romcarve_result_free(result);
    }
  }
  CHECK(error == NULL);
  CHECK(images == files);
  CHECK(members >= 4 && encrypted == 1);
  romcarve_walk_close(walk);
  CHECK(kept != NULL && romcarve_result_read(kept, 0, NULL, buffer, sizeof buffer, &error) == -1);
  CHECK(romcarve_error_number(error) == ROMCARVE_MISUSE);
  romcarve_error_free(error);
  romcarve_result_free(kept);

  walk = romcarve_walk_open(tree, 0, 0, NULL);
  romcarve_walk_stop(walk);
  CHECK(romcarve_walk_next(walk, &error) == NULL);
  CHECK(romcarve_error_number(error) == ROMCARVE_STOPPED);
  romcarve_error_free(error);
  romcarve_walk_close(walk);
  CHECK(romcarve_walk_open(tree, 2, 0, &error) == NULL);
  CHECK(romcarve_error_number(error) == ROMCARVE_MISUSE);
  romcarve_error_free(error);
  /* An archive given to extract says what searches its members, and writes nothing. */
  {
    char path[4096];
    romcarve_source* archive;
    sprintf(path, "%s/fw.zip", tree);
    archive = romcarve_open_path(path, NULL);
    CHECK(romcarve_extract(archive, "ZIP.BIN", 0, &error) == NULL);
    CHECK(romcarve_error_number(error) == ROMCARVE_ARCHIVE);
    CHECK(strstr(romcarve_error_text(error), "is a zip archive; ") != NULL);
    CHECK(strstr(romcarve_error_text(error), "romcarve_walk") != NULL);
    CHECK(access("ZIP.BIN", F_OK) != 0);
    romcarve_error_free(error);
    romcarve_close(archive);
  }
}

int main(int argc, char** argv) {
  romcarve_error* error = NULL;
  void (*before[SIGNAL_COUNT])(int);
  void (*after[SIGNAL_COUNT])(int);
  size_t i;
  if (argc != 7) {
    fprintf(stderr, "usage: api_test GENERIC.EXE PIECES.EXE BENQ.EXE TREE OUTDIR FILES\n");
    return 2;
  }
  CHECK(strlen(romcarve_version()) > 0);
  CHECK(romcarve_version_number() == ROMCARVE_VERSION_NUMBER);
  CHECK(romcarve_result_exit_status(NULL) == ROMCARVE_MISUSE);
  Handlers(before);

  ThreeWaysAndTheirBytes(argv[1], 1, "Done OK.");
  ThreeWaysAndTheirBytes(argv[2], 6, "6 binary files have been created.");
  ThreeWaysAndTheirBytes(argv[3], 1, "BENQ or Similar firmware is extracted. FileSize is 131072");
  for (i = 1; i <= 3; ++i) {
    BufferSizes(argv[i]);
    Threads(argv[i]);
  }
  ChangedSource(argv[2]);
  Stopping(argv[2]);
  FailedRun(argv[2]);
  TargetRules(argv[1]);
  Collection(argv[4], argv[5], (size_t)atol(argv[6]));

  CHECK(OpenError("NO-SUCH.EXE") == 53);
  CHECK(OpenError(".") == 75);
  CHECK(romcarve_open_fd(-1, &error) == NULL && romcarve_error_number(error) > 0);
  romcarve_error_free(error);
  CHECK(romcarve_search(NULL, &error) == NULL);
  CHECK(romcarve_error_number(error) == ROMCARVE_MISUSE);
  romcarve_error_free(error);
  /* Empty memory is an updater of no bytes, in which nothing is found. */
  {
    romcarve_source* empty = romcarve_open_memory(NULL, 0, NULL);
    romcarve_result* nothing = SearchOf(empty);
    CHECK(nothing != NULL && romcarve_result_count(nothing) == 0);
    CHECK(romcarve_result_exit_status(nothing) == 1);
    CHECK(strcmp(romcarve_result_end(nothing), "summary") == 0);
    romcarve_result_free(nothing);
    romcarve_close(empty);
  }
  /* Searched, read and written, with the signals handled as before. */
  Handlers(after);
  for (i = 0; i < SIGNAL_COUNT; ++i) CHECK(before[i] == after[i]);
  if (failures == 0) printf("api_test: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
