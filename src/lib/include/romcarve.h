/* libromcarve: the search and the writing of firmware images inside CD writer updaters, as the
 * romcarve program does them.
 *
 * Every call that can fail returns NULL or a negative number and, when `error` is not NULL,
 * sets *error to an error to be freed with romcarve_error_free. Nothing prints, exits or installs
 * a signal handler. Writing to a pipe whose reader has gone raises SIGPIPE as the caller's
 * process has it set up.
 *
 * Threads: separate sources may be used by separate threads at once; romcarve_search,
 * romcarve_extract and romcarve_read_image on one source by one thread at a time, but
 * romcarve_stop from any thread. A result is
 * never changed once made: any number of threads may call the romcarve_result_ functions on one
 * result at once, romcarve_result_read included, also while its source is searched by another
 * thread; each read opens a handle of its own. Freeing or closing an object while another thread
 * uses it is the caller's fault.
 *
 * Ownership: what a romcarve_open_ call returns is closed with romcarve_close, a result freed
 * with romcarve_result_free, an error with romcarve_error_free, each once. Texts returned by the
 * library live as long as the object they came from. A result holds no open file: it outlives
 * its source. */
#ifndef ROMCARVE_H
#define ROMCARVE_H

#include <stddef.h>

/* The release this header belongs to. */
#define ROMCARVE_VERSION_MAJOR 2
#define ROMCARVE_VERSION_MINOR 5
#define ROMCARVE_VERSION_PATCH 0
/* MAJOR * 10000 + MINOR * 100 + PATCH, as romcarve_version_number() gives it at run time. */
#define ROMCARVE_VERSION_NUMBER \
  (ROMCARVE_VERSION_MAJOR * 10000 + ROMCARVE_VERSION_MINOR * 100 + ROMCARVE_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

/* Positions and sizes: 64 bits on every host. */
#if defined(_MSC_VER)
typedef __int64 romcarve_int64;
#elif defined(__GNUC__)
__extension__ typedef long long romcarve_int64;
#else
typedef long long romcarve_int64;
#endif

typedef struct romcarve_source romcarve_source;
typedef struct romcarve_result romcarve_result;
typedef struct romcarve_error romcarve_error;
typedef struct romcarve_walk romcarve_walk;
typedef struct romcarve_entry romcarve_entry;

/* Image kinds. */
#define ROMCARVE_GENERIC 1  /* a generic Lite-On image; `form` is its signature's, 1 to 3 */
#define ROMCARVE_SPECIFIC 2 /* a piece of a specific type; `row` is the type's, 1 to 6 */
#define ROMCARVE_CHAIN 3    /* a BENQ-style chain; `groups` and `credible` */

/* Which existing targets romcarve_extract replaces: by default any but a program or an archive
 * (an updater is never overwritten by its image), read-only files never. */
#define ROMCARVE_FORCE 1      /* programs and archives too, as --force */
#define ROMCARVE_NO_CLOBBER 2 /* none, as --no-clobber */

/* The numbers of errors of the library's own; every positive number is the program's error
 * number, 3 an internal guard. */
enum romcarve_error_number {
  ROMCARVE_MISUSE = -1,           /* a NULL argument, no such image, a flag that is not one */
  ROMCARVE_BUFFER_TOO_SMALL = -2, /* nothing copied: the image's size is in its romcarve_image */
  ROMCARVE_SOURCE_CHANGED = -3,   /* the bytes read are not those searched: nothing kept */
  ROMCARVE_STOPPED = -4,          /* romcarve_stop, or the progress callback, stopped it */
  ROMCARVE_ARCHIVE = -5           /* romcarve_extract found nothing in an archive: walk it */
};

/* The facts of one image. Its layout is that of the first release and stays so, whatever the
 * release: facts added later come through functions of their own. */
typedef struct romcarve_image {
  int kind;
  int form;
  int row;
  romcarve_int64 groups;
  int credible;
  romcarve_int64 start;  /* 1-based source position of the first byte */
  romcarve_int64 offset; /* the same, 0-based */
  romcarve_int64 size;
  char sha256[65];  /* lower-case hex, NUL-terminated */
  const char* file; /* the name it is written to; lives as long as the result */
} romcarve_image;

/* The version of the program this library is the engine of, such as "2.5.0": of the library
 * loaded, which may be newer than the header a caller was built with. */
const char* romcarve_version(void);
/* The same as ROMCARVE_VERSION_NUMBER has it. */
int romcarve_version_number(void);

/* A source by path (found also in other letter case, as the program finds it), by a descriptor
 * open for reading (duplicated: the caller keeps and closes its own, its position untouched), or
 * over `size` bytes of memory, which are not copied and must stay unchanged while it is open.
 * Only regular files are sources. A source holds its file open until romcarve_close. */
romcarve_source* romcarve_open_path(const char* path, romcarve_error** error);
romcarve_source* romcarve_open_fd(int fd, romcarve_error** error);
romcarve_source* romcarve_open_memory(const void* data, size_t size, romcarve_error** error);
void romcarve_close(romcarve_source* source);

/* Stops the search or run going on in `source`, and every later one of it: they return
 * ROMCARVE_STOPPED, having written no image further (one being written is not left behind).
 * The one call on a source that another thread may make while it is searched. */
void romcarve_stop(romcarve_source* source);
/* Called by the searches and runs of a source, from the thread doing them, at most about ten
 * times a second: `done` of the source's `total` bytes read. Returning nonzero stops the
 * search as romcarve_stop does. NULL removes it. Set it while no search of the source runs;
 * 0, or ROMCARVE_MISUSE for no source. */
typedef int (*romcarve_progress)(void* context, romcarve_int64 done, romcarve_int64 total);
int romcarve_set_progress(romcarve_source* source, romcarve_progress progress, void* context);

/* The search of a run: every image a run would write, in its order, with the outcome a run would
 * end with. Writes nothing, checks no target. */
romcarve_result* romcarve_search(romcarve_source* source, romcarve_error** error);
/* A run: writes each image as the command line does (through a temporary file renamed over the
 * target, numbered names for several pieces), with `flags` ROMCARVE_FORCE or
 * ROMCARVE_NO_CLOBBER. The result holds the images written. A source opened by path that is an
 * archive, in whose own bytes nothing was found, fails as ROMCARVE_ARCHIVE, saying that
 * romcarve_walk or the batch searches its members. */
romcarve_result* romcarve_extract(romcarve_source* source, const char* target, int flags,
                                  romcarve_error** error);
void romcarve_result_free(romcarve_result* result);

size_t romcarve_result_count(const romcarve_result* result);
/* Fills *image with image `index` (from 0); 0, or ROMCARVE_MISUSE for no such image. `file`
 * points into the result. */
int romcarve_result_image(const romcarve_result* result, size_t index, romcarve_image* image);
/* What the program would exit with: 0 written, 1 nothing found, 2 written with a warning;
 * ROMCARVE_MISUSE for NULL. */
int romcarve_result_exit_status(const romcarve_result* result);
/* The words the run ends with, in one line, such as "Done OK." or "6 binary files have been
 * created.". */
const char* romcarve_result_text(const romcarve_result* result);
/* The list mode's line on what a run writes, as in its "outcome" "text". */
const char* romcarve_result_summary(const romcarve_result* result);
/* How the run ends: "generic-image", "summary", "too-many-pieces" or "benq-chain". */
const char* romcarve_result_end(const romcarve_result* result);
romcarve_int64 romcarve_result_signature_hits(const romcarve_result* result);

/* The bytes of image `index` of `result` into `buffer` of `capacity` bytes, read from where the
 * search found them, and checked against its SHA-256. They are read from `source` when it is not
 * NULL (the source the result came from), else found again without it: a path opened anew, the
 * memory, which must then still hold them. A result of romcarve_open_fd needs its source.
 * Returns the image's size, or -1 with *error set: ROMCARVE_BUFFER_TOO_SMALL with nothing
 * copied, ROMCARVE_SOURCE_CHANGED when the file is another or its bytes changed (the buffer is
 * then cleared, never left with a part). Safe from many threads at once on one result. */
romcarve_int64 romcarve_result_read(const romcarve_result* result, size_t index,
                                    const romcarve_source* source, void* buffer, size_t capacity,
                                    romcarve_error** error);
/* As romcarve_result_read on a new search of `source`: each call searches the whole source. */
romcarve_int64 romcarve_read_image(romcarve_source* source, size_t index, void* buffer,
                                   size_t capacity, romcarve_error** error);

int romcarve_error_number(const romcarve_error* error);
/* As the program's error line has it behind "error N: ": the file, then the reason. */
const char* romcarve_error_text(const romcarve_error* error);
/* The system's errno behind the error (ENOENT, EISDIR, EACCES...), or 0 when it has none. */
int romcarve_error_errno(const romcarve_error* error);
/* The file the error concerns, as it was named; NULL when it concerns none. */
const char* romcarve_error_file(const romcarve_error* error);
/* The files romcarve_extract had written before it stopped, in order: they stay on disk. */
size_t romcarve_error_written_count(const romcarve_error* error);
const char* romcarve_error_written(const romcarve_error* error, size_t index);
void romcarve_error_free(romcarve_error* error);

/* A walk of a file or directory as the batch walks it: the same sources in the same order, the
 * same skips and reasons, inside archives and their members within the batch's limits (members
 * of `max_member` bytes at most, 0 for the batch's default; the archive budget; the depth).
 * `flags` ROMCARVE_NO_ARCHIVES searches each file as a single run does instead. Nothing is
 * written but a scratch copy of the images found, in the temporary directory, reachable by no
 * name and gone with the walk. NULL with *error set for a misuse; a PATH that names nothing is
 * an entry that could not be read (romcarve_entry_damaged), as in the batch. Closed with
 * romcarve_walk_close. */
#define ROMCARVE_NO_ARCHIVES 1
romcarve_walk* romcarve_walk_open(const char* path, int flags, romcarve_int64 max_member,
                                  romcarve_error** error);
/* The next source of the walk, or NULL after the last (*error NULL) or on a failure that ends
 * the walk (*error set: ROMCARVE_STOPPED once stopped, the temporary directory's). The first
 * call searches the whole PATH; the later ones hand over what it found. An entry lives as long
 * as its walk. One thread at a time per walk. */
const romcarve_entry* romcarve_walk_next(romcarve_walk* walk, romcarve_error** error);
/* Stops the walk's search from any thread: romcarve_walk_next then fails as ROMCARVE_STOPPED. */
void romcarve_walk_stop(romcarve_walk* walk);
/* Called from the walking thread after each source searched, `done` sources so far, `total`
 * 0 (not known ahead); nonzero stops the walk as romcarve_walk_stop does. Set it before the
 * first romcarve_walk_next; 0, or ROMCARVE_MISUSE for no walk. */
int romcarve_walk_set_progress(romcarve_walk* walk, romcarve_progress progress, void* context);
/* Frees the walk, its entries and its scratch copy: the images of its results are no longer
 * read (romcarve_result_read fails as ROMCARVE_MISUSE), though the results stay valid. */
void romcarve_walk_close(romcarve_walk* walk);

/* The source as the batch shows it: a file's path, or ARCHIVE/member/path. */
const char* romcarve_entry_path(const romcarve_entry* entry);
/* The member's path inside the archive the walk met (ARCHIVE being the file), such as
 * "disk1/UPDATE.EXE"; NULL for a file. */
const char* romcarve_entry_member(const romcarve_entry* entry);
/* Why the source was not searched, as the batch says it; NULL when it was. */
const char* romcarve_entry_skipped(const romcarve_entry* entry);
/* Why its bytes could not be read or its search failed; NULL when they could. */
const char* romcarve_entry_damaged(const romcarve_entry* entry);
/* A new result of the source's search, to be freed with romcarve_result_free, or NULL for a
 * source not searched (skipped or damaged). Its files are the names the batch gives them under
 * OUTDIR; its images are read with romcarve_result_read (source NULL) from the walk's copy, a
 * member's too, as long as the walk is open. Any thread, as for every result. */
romcarve_result* romcarve_entry_result(const romcarve_entry* entry, romcarve_error** error);

#ifdef __cplusplus
}
#endif

#endif
