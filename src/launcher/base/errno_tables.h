#pragma once

// errno to name, one table per operation: the wrapper that makes the call
// turns its errno into an ErrorName by that table alone. A code the table
// does not list is "Unexpected". EINTR is in none of them (the wrappers
// repeat the calls a signal can interrupt).

#include "launcher/base/error_name.h"

namespace harrowmint {

ErrorName openErrorName(int code);               // open, openat
ErrorName readErrorName(int code);               // read
ErrorName writeErrorName(int code);              // write
ErrorName fileStatusErrorName(int code);         // fstat
ErrorName pathStatusErrorName(int code);         // fstatat, readlinkat
ErrorName makeDirectoryErrorName(int code);      // mkdirat
ErrorName removeErrorName(int code);             // unlinkat
ErrorName symlinkErrorName(int code);            // symlinkat
ErrorName realPathErrorName(int code);           // realpath
ErrorName renameErrorName(int code);             // rename, and an exchange of two paths
ErrorName lockErrorName(int code);               // flock
ErrorName duplicateErrorName(int code);          // fcntl(F_DUPFD_CLOEXEC)
ErrorName pipeErrorName(int code);               // pipe
ErrorName forkErrorName(int code);               // fork
ErrorName executeErrorName(int code);            // execve
ErrorName signalActionErrorName(int code);       // sigaction
ErrorName extendedAttributeErrorName(int code);  // llistxattr, listxattr
ErrorName pollErrorName(int code);               // poll
ErrorName modificationTimeErrorName(int code);   // utimensat

}  // namespace harrowmint
