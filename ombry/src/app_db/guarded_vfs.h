// The files SQLite opens for the vault, guarded.  Beside the database it
// opens its rollback journal ("-journal"), and in WAL mode the log
// ("-wal") and the shared-memory index ("-shm"); it opens them by name,
// blocking, as whatever stands there: a FIFO at "-journal" would hang
// every command, a read included (the check for a leftover journal opens
// it), and a directory or a device gives "disk I/O error" or "unable to
// open database file".  The vault is opened through a VFS of ours over
// SQLite's own that opens the database and each of those files without
// blocking and keeps it only when the descriptor is a regular file, and
// that remembers why an open failed, so that the error can name the file.
#pragma once

#include <optional>

#include "util/error.h"

namespace ombry {

// The name of the guarded VFS to open the vault with (registered on the
// first call), or nullptr where SQLite's VFS cannot be guarded (then the
// default one is used).
const char* guarded_vfs_name();

// Forgets the last failed open: called before each call into SQLite that
// may open a file, so that a failure SQLite got over is not blamed later.
void forget_open_failure();

// When the last SQLite call failed with a result code an open can cause
// (cannot open, I/O error, read-only) and the guarded VFS saw an open fail
// during it: that failure as an error with the code, "{why}" for the
// database file itself (its caller names it) and "opening {path}: {why}" or
// "creating {path}: {why}" for a file beside it.  Taken: a second call gives
// nothing.
std::optional<Error> take_open_failure(int code);

}  // namespace ombry
