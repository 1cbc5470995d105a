#pragma once

// The few POSIX names the file layer relies on that the Windows C runtime lacks. On other hosts
// this header adds nothing.
#ifdef _WIN32

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>

using uid_t = short;
using gid_t = short;

#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef S_IFLNK
#define S_IFLNK 0xA000
#endif
#ifndef S_ISLNK
#define S_ISLNK(m) (((m)&S_IFMT) == S_IFLNK)
#endif

// Nobody on Windows is the superuser who must hand a replaced file back to its owner.
inline uid_t geteuid() { return 1; }

#endif
