/* Preloaded into a test program (or a second process of a test): counts the calling thread's
 * system calls by kind and makes the Nth of one kind fail with a given error, or the Nth and the
 * calls of that kind right after it. A failure can also be armed for the next thread the process
 * starts, which then counts its own calls from its start. The kinds and the entry points are
 * those of testing/SystemCallFaults.hpp. Written in C, so that each wrapper has exactly the C
 * library's own declaration; built without sanitizers, and each call goes on to the next
 * definition (the C library, or a sanitizer's wrapper of it). */

#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    kOpen, kFstat, kStat, kRead, kWrite, kFsync, kRename, kUnlink, kMkdir, kOpendir, kReaddir, kFlock, kLink,
    kFtruncate, kFcntl, kMkstemp, kFchmod, kAccess, kKinds
};

#define THREAD_STATE static __thread __attribute__((tls_model("initial-exec")))
THREAD_STATE int armedKind = kKinds;
THREAD_STATE int armedNth;
THREAD_STATE int armedTimes;
THREAD_STATE int armedError;
THREAD_STATE int armedFailed;
THREAD_STATE int counts[kKinds];
THREAD_STATE int hideFileTypes;

__attribute__((visibility("default"))) void vantorell_faults_arm_times(int kind, int nth, int times, int error) {
    for (int each = 0; each < kKinds; ++each) counts[each] = 0;
    armedKind = kind;
    armedNth = nth;
    armedTimes = times < 1 ? 1 : times;
    armedError = error;
    armedFailed = 0;
}

/* Every call of one kind that the armed failure does not count fails too, from now on: a file
   that cannot be removed stays so while a failure of another call is armed. */
THREAD_STATE int standingKind = kKinds;
THREAD_STATE int standingError;

__attribute__((visibility("default"))) void vantorell_faults_stand(int kind, int error) {
    standingKind = kind;
    standingError = error;
}

__attribute__((visibility("default"))) void vantorell_faults_arm(int kind, int nth, int error) {
    vantorell_faults_arm_times(kind, nth, 1, error);
}

/* A failure waiting for the next thread that starts: taken by that thread alone. */
static pthread_mutex_t nextThreadMutex = PTHREAD_MUTEX_INITIALIZER;
static int nextThreadArmed;
static int nextThreadKind, nextThreadNth, nextThreadTimes, nextThreadError;
static int nextThreadFailed;

__attribute__((visibility("default"))) void vantorell_faults_arm_next_thread(int kind, int nth, int times,
                                                                             int error) {
    pthread_mutex_lock(&nextThreadMutex);
    nextThreadArmed = 1;
    nextThreadKind = kind;
    nextThreadNth = nth;
    nextThreadTimes = times;
    nextThreadError = error;
    nextThreadFailed = 0;
    pthread_mutex_unlock(&nextThreadMutex);
}

/* Whether the thread that took the next-thread failure has made it. */
__attribute__((visibility("default"))) int vantorell_faults_next_thread_failed(void) {
    pthread_mutex_lock(&nextThreadMutex);
    const int failed = nextThreadFailed;
    pthread_mutex_unlock(&nextThreadMutex);
    return failed;
}

__attribute__((visibility("default"))) int vantorell_faults_calls(int kind) {
    return kind >= 0 && kind < kKinds ? counts[kind] : 0;
}

__attribute__((visibility("default"))) int vantorell_faults_failed(void) { return armedFailed; }

__attribute__((visibility("default"))) void vantorell_faults_hide_file_types(int hide) { hideFileTypes = hide; }

THREAD_STATE int tookNextThreadFailure;

static void killWhenDue(int kind);

/* Counts one call of the kind: nonzero when this one is to fail, with errno set. */
static int failsNow(int kind) {
    killWhenDue(kind);
    const int number = ++counts[kind];
    if (kind != armedKind || number < armedNth || number >= armedNth + armedTimes) {
        if (kind != standingKind) return 0;
        errno = standingError;
        return 1;
    }
    armedFailed = 1;
    if (tookNextThreadFailure) {
        pthread_mutex_lock(&nextThreadMutex);
        nextThreadFailed = 1;
        pthread_mutex_unlock(&nextThreadMutex);
    }
    errno = armedError;
    return 1;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* Forwards a call, or fails it with -1 (pointer results: NULL). */
#define FORWARD(kind, failure, name, ...)                        \
    do {                                                         \
        static __typeof__(&name) next;                           \
        if (failsNow(kind)) return failure;                      \
        if (!next) next = NEXT(name);                            \
        return next(__VA_ARGS__);                                \
    } while (0)

static mode_t modeOf(int flags, va_list arguments) {
    return (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(arguments, int) : 0;
}

/* The opens take a mode only when they create. */
#define OPEN(name, ...)                                          \
    {                                                            \
        va_list arguments;                                       \
        va_start(arguments, flags);                              \
        const mode_t mode = modeOf(flags, arguments);            \
        va_end(arguments);                                       \
        FORWARD(kOpen, -1, name, __VA_ARGS__, flags, mode);      \
    }
int open(const char* path, int flags, ...) OPEN(open, path)
int open64(const char* path, int flags, ...) OPEN(open64, path)
int openat(int directory, const char* path, int flags, ...) OPEN(openat, directory, path)
int openat64(int directory, const char* path, int flags, ...) OPEN(openat64, directory, path)
int creat(const char* path, mode_t mode) { FORWARD(kOpen, -1, creat, path, mode); }
int creat64(const char* path, mode_t mode) { FORWARD(kOpen, -1, creat64, path, mode); }

int fstat(int descriptor, struct stat* status) { FORWARD(kFstat, -1, fstat, descriptor, status); }
int fstat64(int descriptor, struct stat64* status) { FORWARD(kFstat, -1, fstat64, descriptor, status); }

int stat(const char* path, struct stat* status) { FORWARD(kStat, -1, stat, path, status); }
int stat64(const char* path, struct stat64* status) { FORWARD(kStat, -1, stat64, path, status); }
int lstat(const char* path, struct stat* status) { FORWARD(kStat, -1, lstat, path, status); }
int lstat64(const char* path, struct stat64* status) { FORWARD(kStat, -1, lstat64, path, status); }
int fstatat(int directory, const char* path, struct stat* status, int flags) {
    FORWARD(kStat, -1, fstatat, directory, path, status, flags);
}
int fstatat64(int directory, const char* path, struct stat64* status, int flags) {
    FORWARD(kStat, -1, fstatat64, directory, path, status, flags);
}
int statx(int directory, const char* path, int flags, unsigned int mask, struct statx* status) {
    FORWARD(kStat, -1, statx, directory, path, flags, mask, status);
}

ssize_t read(int descriptor, void* buffer, size_t size) { FORWARD(kRead, -1, read, descriptor, buffer, size); }
ssize_t pread(int descriptor, void* buffer, size_t size, off_t offset) {
    FORWARD(kRead, -1, pread, descriptor, buffer, size, offset);
}
ssize_t pread64(int descriptor, void* buffer, size_t size, off64_t offset) {
    FORWARD(kRead, -1, pread64, descriptor, buffer, size, offset);
}

ssize_t write(int descriptor, const void* buffer, size_t size) { FORWARD(kWrite, -1, write, descriptor, buffer, size); }
ssize_t pwrite(int descriptor, const void* buffer, size_t size, off_t offset) {
    FORWARD(kWrite, -1, pwrite, descriptor, buffer, size, offset);
}
ssize_t pwrite64(int descriptor, const void* buffer, size_t size, off64_t offset) {
    FORWARD(kWrite, -1, pwrite64, descriptor, buffer, size, offset);
}

int fsync(int descriptor) { FORWARD(kFsync, -1, fsync, descriptor); }
int fdatasync(int descriptor) { FORWARD(kFsync, -1, fdatasync, descriptor); }

int rename(const char* from, const char* to) { FORWARD(kRename, -1, rename, from, to); }
int renameat(int fromDirectory, const char* from, int toDirectory, const char* to) {
    FORWARD(kRename, -1, renameat, fromDirectory, from, toDirectory, to);
}
int renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned int flags) {
    FORWARD(kRename, -1, renameat2, fromDirectory, from, toDirectory, to, flags);
}

int unlink(const char* path) { FORWARD(kUnlink, -1, unlink, path); }
int unlinkat(int directory, const char* path, int flags) { FORWARD(kUnlink, -1, unlinkat, directory, path, flags); }
int remove(const char* path) { FORWARD(kUnlink, -1, remove, path); }
int rmdir(const char* path) { FORWARD(kUnlink, -1, rmdir, path); }

int mkdir(const char* path, mode_t mode) { FORWARD(kMkdir, -1, mkdir, path, mode); }
int mkdirat(int directory, const char* path, mode_t mode) { FORWARD(kMkdir, -1, mkdirat, directory, path, mode); }

DIR* opendir(const char* path) { FORWARD(kOpendir, NULL, opendir, path); }
DIR* fdopendir(int descriptor) { FORWARD(kOpendir, NULL, fdopendir, descriptor); }
/* Some file systems give no types in a listing: the caller must then look at the file. */
#define READDIR(name, entryType)                                  \
    entryType* name(DIR* stream) {                                \
        static __typeof__(&name) next;                            \
        if (failsNow(kReaddir)) return NULL;                      \
        if (!next) next = NEXT(name);                             \
        entryType* entry = next(stream);                          \
        if (entry && hideFileTypes) entry->d_type = DT_UNKNOWN;   \
        return entry;                                             \
    }
READDIR(readdir, struct dirent)
READDIR(readdir64, struct dirent64)

int flock(int descriptor, int operation) { FORWARD(kFlock, -1, flock, descriptor, operation); }

int link(const char* from, const char* to) { FORWARD(kLink, -1, link, from, to); }
int linkat(int fromDirectory, const char* from, int toDirectory, const char* to, int flags) {
    FORWARD(kLink, -1, linkat, fromDirectory, from, toDirectory, to, flags);
}

int ftruncate(int descriptor, off_t length) { FORWARD(kFtruncate, -1, ftruncate, descriptor, length); }
int ftruncate64(int descriptor, off64_t length) { FORWARD(kFtruncate, -1, ftruncate64, descriptor, length); }

/* Every command's argument, an int or a pointer, goes on as it came. */
#define FCNTL(name)                                              \
    int name(int descriptor, int command, ...) {                 \
        va_list arguments;                                       \
        va_start(arguments, command);                            \
        void* argument = va_arg(arguments, void*);               \
        va_end(arguments);                                       \
        FORWARD(kFcntl, -1, name, descriptor, command, argument); \
    }
FCNTL(fcntl)
FCNTL(fcntl64)

int mkstemp(char* pattern) { FORWARD(kMkstemp, -1, mkstemp, pattern); }
int mkstemp64(char* pattern) { FORWARD(kMkstemp, -1, mkstemp64, pattern); }
int mkostemp(char* pattern, int flags) { FORWARD(kMkstemp, -1, mkostemp, pattern, flags); }
int mkostemp64(char* pattern, int flags) { FORWARD(kMkstemp, -1, mkostemp64, pattern, flags); }
int mkstemps(char* pattern, int suffixLength) { FORWARD(kMkstemp, -1, mkstemps, pattern, suffixLength); }
int mkostemps(char* pattern, int suffixLength, int flags) {
    FORWARD(kMkstemp, -1, mkostemps, pattern, suffixLength, flags);
}

int fchmod(int descriptor, mode_t mode) { FORWARD(kFchmod, -1, fchmod, descriptor, mode); }
int chmod(const char* path, mode_t mode) { FORWARD(kFchmod, -1, chmod, path, mode); }
int fchmodat(int directory, const char* path, mode_t mode, int flags) {
    FORWARD(kFchmod, -1, fchmodat, directory, path, mode, flags);
}

int access(const char* path, int mode) { FORWARD(kAccess, -1, access, path, mode); }
int faccessat(int directory, const char* path, int mode, int flags) {
    FORWARD(kAccess, -1, faccessat, directory, path, mode, flags);
}

/* A new thread takes the failure armed for the next thread, if one waits, before its own code. */
struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
};

static void* startThread(void* given) {
    struct ThreadStart start = *(struct ThreadStart*)given;
    free(given);
    pthread_mutex_lock(&nextThreadMutex);
    if (nextThreadArmed) {
        nextThreadArmed = 0;
        vantorell_faults_arm_times(nextThreadKind, nextThreadNth, nextThreadTimes, nextThreadError);
        tookNextThreadFailure = 1;
    }
    pthread_mutex_unlock(&nextThreadMutex);
    return start.routine(start.argument);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument) {
    static __typeof__(&pthread_create) next;
    if (!next) next = NEXT(pthread_create);
    struct ThreadStart* start = malloc(sizeof *start);
    if (!start) return next(thread, attributes, routine, argument);
    start->routine = routine;
    start->argument = argument;
    const int result = next(thread, attributes, startThread, start);
    if (result != 0) free(start);
    return result;
}

/* A process killed where it stands: SIGKILL at the Nth call of a kind in the thread that armed it
 * (counted from the arming), before the call is made, as a crash or a power cut would stop it. */
#include <signal.h>

THREAD_STATE int killKind = kKinds;
THREAD_STATE int killNth;
THREAD_STATE int killCount;

__attribute__((visibility("default"))) void vantorell_faults_kill_at(int kind, int nth) {
    killKind = kind;
    killNth = nth;
    killCount = 0;
}

static void killWhenDue(int kind) {
    if (kind == killKind && ++killCount == killNth) kill(getpid(), SIGKILL);
}
