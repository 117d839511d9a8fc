#include "app_db/guarded_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"

namespace ombry {

namespace {

// Which file of the vault an open is for.
enum class VaultFile { Database, Journal, Wal, Shm };

struct OpenFailure {
  std::string path;
  std::string why;
  int err = 0;
  bool creating = false;  // it was to be created where it was missing
  VaultFile file = VaultFile::Database;
};

// While SQLite opens a file of the vault on this thread: which one, and the
// first of its open calls that failed (the later ones are its retries with
// less access, whose reasons say less: "No such file" after "Permission
// denied").
struct Guard {
  bool active = false;
  VaultFile file = VaultFile::Database;
  std::optional<OpenFailure> first;
};

thread_local Guard t_guard;
thread_local std::optional<OpenFailure> t_failure;

sqlite3_vfs* g_base = nullptr;
sqlite3_syscall_ptr g_plain_open = nullptr;

// SQLite's "open" system call for its unix VFS: inside a guarded open, the
// platform's open of regular files only; otherwise SQLite's own.
int vfs_open_call(const char* path, int flags, int mode) {
  if (!t_guard.active) return reinterpret_cast<int (*)(const char*, int, int)>(g_plain_open)(path, flags, mode);
  std::string why;
  int fd = platform::open_regular_file(path, flags, mode, why);
  if (fd < 0 && !t_guard.first) {
    const int err = errno;
    const bool denied = err == EACCES || err == EPERM || err == EROFS;
    t_guard.first = OpenFailure{.path = path,
                                .why = std::move(why),
                                .err = err,
                                .creating = denied && (flags & O_CREAT) != 0 && !platform::entry_exists(path),
                                .file = t_guard.file};
    errno = err;
  }
  return fd;
}

// Guards the open calls of one step of SQLite's on this thread; when the
// step fails, its first failed open is kept for the error.
class GuardedStep {
 public:
  explicit GuardedStep(VaultFile file) { t_guard = Guard{.active = true, .file = file, .first = std::nullopt}; }
  ~GuardedStep() { t_guard.active = false; }
  GuardedStep(const GuardedStep&) = delete;
  GuardedStep& operator=(const GuardedStep&) = delete;
  int done(int rc) {
    if (rc != SQLITE_OK && t_guard.first) t_failure = std::move(t_guard.first);
    return rc;
  }
};

// A file of the guarded VFS: SQLite's own file right behind it, every
// method passed on; the shared-memory index is opened guarded.
struct GuardedFile {
  sqlite3_file base;
  sqlite3_file* real;
};

sqlite3_file* real_of(sqlite3_file* f) { return reinterpret_cast<GuardedFile*>(f)->real; }
const sqlite3_io_methods* methods_of(sqlite3_file* f) { return real_of(f)->pMethods; }

int file_close(sqlite3_file* f) {
  sqlite3_file* real = real_of(f);
  return real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
}
int file_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  return methods_of(f)->xRead(real_of(f), buf, n, off);
}
int file_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  return methods_of(f)->xWrite(real_of(f), buf, n, off);
}
int file_truncate(sqlite3_file* f, sqlite3_int64 size) { return methods_of(f)->xTruncate(real_of(f), size); }
int file_sync(sqlite3_file* f, int flags) { return methods_of(f)->xSync(real_of(f), flags); }
int file_size(sqlite3_file* f, sqlite3_int64* size) { return methods_of(f)->xFileSize(real_of(f), size); }
int file_lock(sqlite3_file* f, int level) { return methods_of(f)->xLock(real_of(f), level); }
int file_unlock(sqlite3_file* f, int level) { return methods_of(f)->xUnlock(real_of(f), level); }
int file_check_reserved(sqlite3_file* f, int* out) { return methods_of(f)->xCheckReservedLock(real_of(f), out); }
int file_control(sqlite3_file* f, int op, void* arg) { return methods_of(f)->xFileControl(real_of(f), op, arg); }
int file_sector_size(sqlite3_file* f) { return methods_of(f)->xSectorSize(real_of(f)); }
int file_device(sqlite3_file* f) { return methods_of(f)->xDeviceCharacteristics(real_of(f)); }
int file_shm_map(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  if (!methods_of(f)->xShmMap) return SQLITE_IOERR;
  GuardedStep step(VaultFile::Shm);
  return step.done(methods_of(f)->xShmMap(real_of(f), region, size, extend, out));
}
int file_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return methods_of(f)->xShmLock(real_of(f), offset, n, flags);
}
void file_shm_barrier(sqlite3_file* f) { methods_of(f)->xShmBarrier(real_of(f)); }
int file_shm_unmap(sqlite3_file* f, int del) { return methods_of(f)->xShmUnmap(real_of(f), del); }
int file_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
  return methods_of(f)->xFetch(real_of(f), off, n, out);
}
int file_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) { return methods_of(f)->xUnfetch(real_of(f), off, p); }

const sqlite3_io_methods kGuardedMethods = {
    3,
    file_close,
    file_read,
    file_write,
    file_truncate,
    file_sync,
    file_size,
    file_lock,
    file_unlock,
    file_check_reserved,
    file_control,
    file_sector_size,
    file_device,
    file_shm_map,
    file_shm_lock,
    file_shm_barrier,
    file_shm_unmap,
    file_fetch,
    file_unfetch,
};

int vfs_xopen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  auto* g = reinterpret_cast<GuardedFile*>(f);
  g->base.pMethods = nullptr;
  g->real = reinterpret_cast<sqlite3_file*>(g + 1);
  g->real->pMethods = nullptr;
  std::optional<VaultFile> file;
  if (name) {
    if (flags & SQLITE_OPEN_MAIN_DB) file = VaultFile::Database;
    if (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL)) file = VaultFile::Journal;
    if (flags & SQLITE_OPEN_WAL) file = VaultFile::Wal;
  }
  int rc;
  if (file) {
    GuardedStep step(*file);
    rc = step.done(g_base->xOpen(g_base, name, g->real, flags, out_flags));
  } else {
    // Temporary files SQLite names itself.
    rc = g_base->xOpen(g_base, name, g->real, flags, out_flags);
  }
  if (!g->real->pMethods) return rc;
  if (g->real->pMethods->iVersion < 3) {
    // Every method is passed on: a file without them all (no locking style
    // of Linux makes one) is not opened.
    (void)g->real->pMethods->xClose(g->real);
    return SQLITE_CANTOPEN;
  }
  g->base.pMethods = &kGuardedMethods;
  return rc;
}

int vfs_delete(sqlite3_vfs*, const char* name, int sync_dir) { return g_base->xDelete(g_base, name, sync_dir); }
int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_base->xAccess(g_base, name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_base->xFullPathname(g_base, name, n, out);
}
void* vfs_dl_open(sqlite3_vfs*, const char* name) { return g_base->xDlOpen(g_base, name); }
void vfs_dl_error(sqlite3_vfs*, int n, char* out) { g_base->xDlError(g_base, n, out); }
void (*vfs_dl_sym(sqlite3_vfs*, void* h, const char* sym))(void) { return g_base->xDlSym(g_base, h, sym); }
void vfs_dl_close(sqlite3_vfs*, void* h) { g_base->xDlClose(g_base, h); }
int vfs_randomness(sqlite3_vfs*, int n, char* out) { return g_base->xRandomness(g_base, n, out); }
int vfs_sleep(sqlite3_vfs*, int us) { return g_base->xSleep(g_base, us); }
int vfs_current_time(sqlite3_vfs*, double* out) { return g_base->xCurrentTime(g_base, out); }
int vfs_last_error(sqlite3_vfs*, int n, char* out) { return g_base->xGetLastError(g_base, n, out); }
int vfs_current_time64(sqlite3_vfs*, sqlite3_int64* out) { return g_base->xCurrentTimeInt64(g_base, out); }
int vfs_set_call(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr p) {
  return g_base->xSetSystemCall(g_base, name, p);
}
sqlite3_syscall_ptr vfs_get_call(sqlite3_vfs*, const char* name) { return g_base->xGetSystemCall(g_base, name); }
const char* vfs_next_call(sqlite3_vfs*, const char* name) { return g_base->xNextSystemCall(g_base, name); }

const char* register_guarded_vfs() {
  // The unix VFS opens every file through its "open" system call, which it
  // lets a program replace: the one place where an open can be made
  // non-blocking and judged by its descriptor.
  sqlite3_vfs* base = sqlite3_vfs_find("unix");
  if (!base || base->iVersion < 3 || !base->xSetSystemCall || !base->xGetSystemCall) return nullptr;
  sqlite3_syscall_ptr plain = base->xGetSystemCall(base, "open");
  if (!plain) return nullptr;
  g_base = base;
  g_plain_open = plain;
  if (base->xSetSystemCall(base, "open", reinterpret_cast<sqlite3_syscall_ptr>(vfs_open_call)) != SQLITE_OK)
    return nullptr;
  static sqlite3_vfs vfs = {
      3,
      static_cast<int>(sizeof(GuardedFile)) + base->szOsFile,
      base->mxPathname,
      nullptr,
      "ombry-guarded",
      nullptr,
      vfs_xopen,
      vfs_delete,
      vfs_access,
      vfs_full_pathname,
      vfs_dl_open,
      vfs_dl_error,
      vfs_dl_sym,
      vfs_dl_close,
      vfs_randomness,
      vfs_sleep,
      vfs_current_time,
      vfs_last_error,
      vfs_current_time64,
      vfs_set_call,
      vfs_get_call,
      vfs_next_call,
  };
  if (sqlite3_vfs_register(&vfs, 0) != SQLITE_OK) return nullptr;
  return vfs.zName;
}

}  // namespace

const char* guarded_vfs_name() {
  static const char* name = register_guarded_vfs();
  return name;
}

void forget_open_failure() { t_failure.reset(); }

std::optional<Error> take_open_failure(int code) {
  const int primary = code & 0xff;
  if (!t_failure || (primary != SQLITE_CANTOPEN && primary != SQLITE_IOERR && primary != SQLITE_READONLY)) {
    t_failure.reset();
    return std::nullopt;
  }
  OpenFailure f = std::move(*t_failure);
  t_failure.reset();
  std::string why = f.why;
  if (f.creating && (f.file == VaultFile::Wal || f.file == VaultFile::Shm))
    why +=
        " (a vault in WAL mode is read through its -wal and -shm files, which must stand beside it or be "
        "creatable there)";
  Error e = Error::database(std::move(why), primary);
  if (f.file != VaultFile::Database) e.context((f.creating ? "creating " : "opening ") + display_path(f.path));
  return e;
}

}  // namespace ombry
