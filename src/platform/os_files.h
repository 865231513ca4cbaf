// Host files as the file layer sees them: catalogue information from statx (with the birth time
// where the file system keeps one), type and creator in a user extended attribute with a sidecar
// file where the file system refuses those, the resource stream in a sidecar file, and a worker
// thread that runs asynchronous transfers and reports them from its own context. Paths are UTF-8;
// errors are the framework's negative system codes (kOS_ERR_...).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// System error codes the file layer answers.
constexpr std::int16_t kOS_NO_ERR = 0;
constexpr std::int16_t kOS_ERR_DISK_FULL = -34;
constexpr std::int16_t kOS_ERR_NO_VOLUME = -35;
constexpr std::int16_t kOS_ERR_IO = -36;
constexpr std::int16_t kOS_ERR_BAD_NAME = -37;
constexpr std::int16_t kOS_ERR_EOF = -39;
constexpr std::int16_t kOS_ERR_TOO_MANY_FILES = -42;
constexpr std::int16_t kOS_ERR_NOT_FOUND = -43;
constexpr std::int16_t kOS_ERR_LOCKED_VOLUME = -44;
constexpr std::int16_t kOS_ERR_BUSY = -47;
constexpr std::int16_t kOS_ERR_EXISTS = -48;
constexpr std::int16_t kOS_ERR_PARAM = -50;
constexpr std::int16_t kOS_ERR_PERMISSION = -54;
constexpr std::int16_t kOS_ERR_ABORTED = -27;     // a transfer the system gave up before it ran
constexpr std::int16_t kOS_ERR_NO_FOLDER = -120;

// The error code of an errno value.
std::int16_t OS_FILE_ERR(int err);

// Catalogue information of one item.
typedef struct OS_CATINFO {
  bool isFolder;              // a directory (after following a link when asked)
  bool isLink;                // the item itself is a symbolic link (an alias)
  bool dangling;              // a link whose target is missing
  std::uint64_t dataSize;     // data stream length
  std::uint64_t resourceSize; // resource sidecar length, 0 without one
  std::int64_t modified;      // seconds since 1970 UTC
  std::int64_t created;       // a stored creation time, else the birth time, else modified
  std::int64_t accessed;      // last access, seconds since 1970 UTC
  bool locked;                // no one may write it (the owner's write bit is clear)
  bool hasFinderInfo;         // finderInfo holds a stored record
  std::uint8_t finderInfo[16];// as stored: big-endian type, creator, flags, location, folder
} OS_CATINFO;

// Reads the item at path (with follow, through a final symbolic link: isLink still tells).
std::int16_t OS_FILE_INFO(const std::string& path, OS_CATINFO* out, bool follow);
// Stores type/creator finder information (NULL: leave) and a creation time (NULL: leave) for a
// file, and sets its modification time (NULL: leave).
std::int16_t OS_FILE_SET_META(const std::string& path, const std::uint8_t* finderInfo16, const std::int64_t* created,
                              const std::int64_t* modified);

// Locks (clears every write bit) or unlocks (gives the owner the write bit back) a file or folder.
std::int16_t OS_FILE_SET_LOCKED(const std::string& path, bool locked);

// ---- streams ----
// Opens the data stream or the resource sidecar. Writing creates the file (create: false when it
// must exist); a resource stream opened for reading that has no sidecar answers fd -1 (an empty
// stream) when the file itself exists.
std::int16_t OS_FILE_OPEN(const std::string& path, bool resource, bool write, int* fd);
std::int16_t OS_FILE_CLOSE(int fd);
// Opens an existing file for reading and writing and closes it again (never creates one): 0 when
// nothing keeps it from being written, else why (kOS_ERR_PERMISSION, kOS_ERR_BUSY, ...).
std::int16_t OS_FILE_TRY_WRITE(const std::string& path);
// Whole-count transfers at a position: the bytes moved land in *moved (short at the end of file).
std::int16_t OS_FILE_PREAD(int fd, std::uint64_t pos, std::uint32_t count, void* buffer, std::uint32_t* moved);
std::int16_t OS_FILE_PWRITE(int fd, std::uint64_t pos, std::uint32_t count, const void* data, std::uint32_t* moved);
std::int16_t OS_FILE_SET_SIZE(int fd, std::uint64_t size);
std::int16_t OS_FILE_FLUSH(int fd);
// The file's data (and its size) on stable storage, without the other catalogue information.
std::int16_t OS_FILE_DATASYNC(int fd);

// ---- catalogue changes ----
// Creates an empty file (an existing one is fine; exclusive: it is an error).
std::int16_t OS_FILE_CREATE(const std::string& path, bool exclusive);
// Deletes a file or symbolic link and its sidecars; a missing file is kOS_ERR_NOT_FOUND.
std::int16_t OS_FILE_DELETE(const std::string& path);
// Deletes an empty folder.
std::int16_t OS_DIR_DELETE(const std::string& path);
std::int16_t OS_DIR_CREATE(const std::string& path);
// Renames or moves an item (with its sidecars) within one volume; an existing target is an error.
std::int16_t OS_FILE_RENAME(const std::string& from, const std::string& to);
// Puts the file at from in the place of the file at to (which may be missing) in one rename, so
// that to names either the whole old file or the whole new one at every moment, a crash included.
// from and its sidecars are flushed to stable storage first and the folder after the rename. The
// new file takes the old one's permission bits; finder information and a stored creation time go
// with from (attribute or sidecar); the resource stream is from's when it has a sidecar, else the
// old file's stays. Both must lie in one folder; an existing folder at to is never replaced.
std::int16_t OS_FILE_REPLACE(const std::string& from, const std::string& to);
// The temporary beside path that a replacement of path is written to: "._NAME.new", cut to fit a
// file name. No record of the file layer ends so, and listings leave it out like a sidecar.
std::string OS_FILE_TEMP_PATH(const std::string& path);
// The sorted names of a folder's items, without "." and ".." and without the file layer's
// sidecar and temporary files.
std::int16_t OS_DIR_LIST(const std::string& path, std::vector<std::string>* names);
// Whether a name is one of the file layer's own files: a sidecar ("._NAME.rsrc", "._NAME.info")
// or the temporary of a replacement ("._NAME.new").
bool OS_FILE_IS_SIDECAR(const std::string& name);
// The target of a chain of symbolic links, made absolute.
std::int16_t OS_FILE_RESOLVE_LINK(const std::string& path, std::string* target);
// Free and total bytes and used file slots of the file system holding path.
std::int16_t OS_FILE_SPACE(const std::string& path, std::uint64_t* free, std::uint64_t* total, std::uint64_t* files,
                           bool* readOnly);

// ---- asynchronous transfers ----
// Completion of a transfer, called on the I/O thread: err 0 or a kOS_ERR_ code (kOS_ERR_ABORTED
// when the transfer never ran), and the bytes moved.
typedef void (*OS_IO_DONE)(std::int16_t err, std::uint32_t moved, void* refcon);
// Queues a read or write; transfers run one after another in queue order. False when the I/O
// thread cannot be had (nothing is queued then).
bool OS_IO_SUBMIT(int fd, bool write, std::uint64_t pos, std::uint32_t count, void* buffer, OS_IO_DONE done,
                  void* refcon);
// Test control: while held, queued transfers wait instead of running.
void OS_IO_HOLD(bool hold);
// Gives up every queued transfer that has not started; each completes with kOS_ERR_ABORTED.
void OS_IO_ABORT_QUEUED();
// Waits until the queue is empty and no transfer runs (not while held).
void OS_IO_DRAIN();
// Waits for the queue to run empty and ends the I/O thread (false while held with work waiting);
// the next submit starts a new one. A process forks safely only while no thread of its own runs.
bool OS_IO_STOP();

// Puts a folder's entries (creations, deletions, renames in it) onto stable storage.
std::int16_t OS_FILE_SYNC_FOLDER(const std::string& path);

// ---- test controls of the catalogue ----
// Test control: called by OS_FILE_REPLACE once from is flushed, before anything is renamed, so a
// test can end the process there as a crash would. NULL: none.
typedef void (*OS_FILE_REPLACE_PROC)(const std::string& from, const std::string& to);
void OS_FILE_SET_REPLACE_PROC(OS_FILE_REPLACE_PROC proc);
// Test control: while set, finder information is kept as on a file system that refuses user
// attributes (in the "._NAME.info" sidecar).
void OS_FILE_SET_NO_ATTRIBUTES(bool none);

#ifdef TAVIK_TEST_SEAMS
// Test control, in test builds only: called just before every operation that changes a file or
// folder (a write, a size change, a creation, deletion or rename, catalogue information). NULL: none.
typedef void (*OS_FILE_MUTATE_PROC)();
void OS_FILE_SET_MUTATE_PROC(OS_FILE_MUTATE_PROC proc);
// Test control, in test builds only: told of every change and flush as it is done, with the path
// ('w' write or size change, 'c' created, 'd' deleted, 'r' renamed, twice: from and to, 's' a
// file's data flushed, 'S' a folder flushed). It may be called on the I/O thread. NULL: none.
typedef void (*OS_FILE_TRACE_PROC)(char op, const std::string& path);
void OS_FILE_SET_TRACE_PROC(OS_FILE_TRACE_PROC proc);
#endif
