/* The C interface as a C89 program sees it, built against the installed header through
 * pkg-config. Arguments: a generic sample, a sample of six pieces, and an empty directory to
 * write in (the current directory). */
#define _POSIX_C_SOURCE 200112L

#include <fcntl.h>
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
    CHECK(error != NULL && romcarve_error_number(error) == ROMCARVE_MISUSE);
    romcarve_error_free(error);
    free(file);
    free(buffer);
  }
  CHECK(romcarve_read_image(by_path, romcarve_result_count(searched), NULL, 0, &error) == -1);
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

int main(int argc, char** argv) {
  romcarve_error* error = NULL;
  void (*before[SIGNAL_COUNT])(int);
  void (*after[SIGNAL_COUNT])(int);
  size_t i;
  if (argc != 3) {
    fprintf(stderr, "usage: api_test GENERIC.EXE PIECES.EXE\n");
    return 2;
  }
  CHECK(strlen(romcarve_version()) > 0);
  Handlers(before);

  ThreeWaysAndTheirBytes(argv[1], 1, "Done OK.");
  ThreeWaysAndTheirBytes(argv[2], 6,
                         "by a single EXE file. A wrong choice shouldn't damage anything.");
  TargetRules(argv[1]);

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
