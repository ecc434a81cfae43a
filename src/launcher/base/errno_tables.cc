#include "launcher/base/errno_tables.h"

#include <cerrno>
#include <cstddef>

namespace harrowmint {

namespace {
struct ErrnoName {
  int code;
  ErrorName name;
};

template <size_t N>
constexpr ErrorName nameIn(const ErrnoName (&table)[N], int code) {
  for (const ErrnoName& entry : table) {
    if (entry.code == code) return entry.name;
  }
  return ErrorName::Unexpected;
}

// Tables are data rather than switches so that two codes which are one value
// on some system (EAGAIN and EWOULDBLOCK, ENOTSUP and EOPNOTSUPP on Linux;
// two values on macOS) can both be listed. Listed twice, such a code must
// give one name, or a table would say different things on the two systems;
// every table is checked for that where it is compiled.
template <size_t N>
constexpr bool namesEveryCodeOnce(const ErrnoName (&table)[N]) {
  for (size_t i = 0; i < N; ++i) {
    for (size_t j = i + 1; j < N; ++j) {
      if (table[i].code == table[j].code && table[i].name != table[j].name) return false;
    }
  }
  return true;
}

// One {errno, name} pair a line: the tables are read as lists.
// clang-format off
constexpr ErrnoName kOpenNames[] = {
    {EPERM, ErrorName::AccessDenied},
    {EACCES, ErrorName::AccessDenied},
    {ENOENT, ErrorName::FileNotFound},
    {ENOMEM, ErrorName::SystemResources},
    {EBUSY, ErrorName::DeviceBusy},
    {EEXIST, ErrorName::PathAlreadyExists},
    {ENODEV, ErrorName::NoDevice},
    {ENOTDIR, ErrorName::NotDir},
    {EISDIR, ErrorName::IsDir},
    {ENFILE, ErrorName::SystemFdQuotaExceeded},
    {EMFILE, ErrorName::ProcessFdQuotaExceeded},
    {ETXTBSY, ErrorName::FileBusy},
    {EFBIG, ErrorName::FileTooBig},
    {EOVERFLOW, ErrorName::FileTooBig},
    {ENOSPC, ErrorName::NoSpaceLeft},
    {EAGAIN, ErrorName::WouldBlock},
    {ENOTSUP, ErrorName::FileLocksNotSupported},
    {ELOOP, ErrorName::SymLinkLoop},
    {ENAMETOOLONG, ErrorName::NameTooLong},
};
static_assert(namesEveryCodeOnce(kOpenNames));

constexpr ErrnoName kReadNames[] = {
    {EIO, ErrorName::InputOutput},
    {EBADF, ErrorName::NotOpenForReading},
    {ENOMEM, ErrorName::SystemResources},
    {ENOBUFS, ErrorName::SystemResources},
    {EISDIR, ErrorName::IsDir},
    {EAGAIN, ErrorName::WouldBlock},
    {ECONNRESET, ErrorName::ConnectionResetByPeer},
    {ENOTCONN, ErrorName::SocketNotConnected},
    {ETIMEDOUT, ErrorName::ConnectionTimedOut},
};
static_assert(namesEveryCodeOnce(kReadNames));

constexpr ErrnoName kWriteNames[] = {
    {EPERM, ErrorName::AccessDenied},
    {EIO, ErrorName::InputOutput},
    {EBADF, ErrorName::NotOpenForWriting},
    {EBUSY, ErrorName::DeviceBusy},
    {EINVAL, ErrorName::InvalidArgument},
    {EFBIG, ErrorName::FileTooBig},
    {ENOSPC, ErrorName::NoSpaceLeft},
    {EPIPE, ErrorName::BrokenPipe},
    {EAGAIN, ErrorName::WouldBlock},
    {ECONNRESET, ErrorName::ConnectionResetByPeer},
    {EDQUOT, ErrorName::DiskQuota},
};
static_assert(namesEveryCodeOnce(kWriteNames));

constexpr ErrnoName kFileStatusNames[] = {
    {EACCES, ErrorName::AccessDenied},
    {ENOMEM, ErrorName::SystemResources},
};
static_assert(namesEveryCodeOnce(kFileStatusNames));

// A component that is no directory means, for a status, that the path names
// nothing.
constexpr ErrnoName kPathStatusNames[] = {
    {EPERM, ErrorName::AccessDenied},
    {EACCES, ErrorName::AccessDenied},
    {ENOENT, ErrorName::FileNotFound},
    {ENOTDIR, ErrorName::FileNotFound},
    {ENOMEM, ErrorName::SystemResources},
    {ELOOP, ErrorName::SymLinkLoop},
    {ENAMETOOLONG, ErrorName::NameTooLong},
};
static_assert(namesEveryCodeOnce(kPathStatusNames));

// Some file systems say ENOTCONN for a missing parent where others say ENOENT.
constexpr ErrnoName kMakeDirectoryNames[] = {
    {EPERM, ErrorName::AccessDenied},
    {EACCES, ErrorName::AccessDenied},
    {ENOENT, ErrorName::FileNotFound},
    {ENOTCONN, ErrorName::FileNotFound},
    {ENOMEM, ErrorName::SystemResources},
    {EEXIST, ErrorName::PathAlreadyExists},
    {ENOTDIR, ErrorName::NotDir},
    {ENOSPC, ErrorName::NoSpaceLeft},
    {EROFS, ErrorName::ReadOnlyFileSystem},
    {EMLINK, ErrorName::LinkQuotaExceeded},
    {ELOOP, ErrorName::SymLinkLoop},
    {ENAMETOOLONG, ErrorName::NameTooLong},
    {EDQUOT, ErrorName::DiskQuota},
};
static_assert(namesEveryCodeOnce(kMakeDirectoryNames));

// A directory that is not empty is EEXIST on some systems, ENOTEMPTY on others.
constexpr ErrnoName kRemoveNames[] = {
    {EPERM, ErrorName::AccessDenied},
    {EACCES, ErrorName::AccessDenied},
    {ENOENT, ErrorName::FileNotFound},
    {EIO, ErrorName::FileSystem},
    {ENOMEM, ErrorName::SystemResources},
    {EBUSY, ErrorName::FileBusy},
    {EEXIST, ErrorName::DirNotEmpty},
    {ENOTEMPTY, ErrorName::DirNotEmpty},
    {ENOTDIR, ErrorName::NotDir},
    {EISDIR, ErrorName::IsDir},
    {EROFS, ErrorName::ReadOnlyFileSystem},
    {ELOOP, ErrorName::SymLinkLoop},
    {ENAMETOOLONG, ErrorName::NameTooLong},
};
static_assert(namesEveryCodeOnce(kRemoveNames));

constexpr ErrnoName kSymlinkNames[] = {
    {EPERM, ErrorName::AccessDenied},
    {EACCES, ErrorName::AccessDenied},
    {ENOENT, ErrorName::FileNotFound},
    {EIO, ErrorName::FileSystem},
    {ENOMEM, ErrorName::SystemResources},
    {EEXIST, ErrorName::PathAlreadyExists},
    {ENOTDIR, ErrorName::NotDir},
    {ENOSPC, ErrorName::NoSpaceLeft},
    {EROFS, ErrorName::ReadOnlyFileSystem},
    {ELOOP, ErrorName::SymLinkLoop},
    {ENAMETOOLONG, ErrorName::NameTooLong},
    {EDQUOT, ErrorName::DiskQuota},
};
static_assert(namesEveryCodeOnce(kSymlinkNames));

constexpr ErrnoName kRealPathNames[] = {
    {EACCES, ErrorName::AccessDenied},
    {ENOENT, ErrorName::FileNotFound},
    {EIO, ErrorName::InputOutput},
    {ENAMETOOLONG, ErrorName::NameTooLong},
    {ENOTDIR, ErrorName::NotDir},
    {ENOTSUP, ErrorName::NotSupported},
    {ELOOP, ErrorName::SymLinkLoop},
};
static_assert(namesEveryCodeOnce(kRealPathNames));

// A target that is a directory with content is EEXIST on some systems,
// ENOTEMPTY on others.
constexpr ErrnoName kRenameNames[] = {
    {EPERM, ErrorName::AccessDenied},
    {EACCES, ErrorName::AccessDenied},
    {ENOENT, ErrorName::FileNotFound},
    {ENOMEM, ErrorName::SystemResources},
    {EBUSY, ErrorName::FileBusy},
    {EEXIST, ErrorName::PathAlreadyExists},
    {ENOTEMPTY, ErrorName::PathAlreadyExists},
    {EXDEV, ErrorName::RenameAcrossMountPoints},
    {ENOTDIR, ErrorName::NotDir},
    {EISDIR, ErrorName::IsDir},
    {ENOSPC, ErrorName::NoSpaceLeft},
    {EROFS, ErrorName::ReadOnlyFileSystem},
    {EMLINK, ErrorName::LinkQuotaExceeded},
    {ELOOP, ErrorName::SymLinkLoop},
    {ENAMETOOLONG, ErrorName::NameTooLong},
    {EDQUOT, ErrorName::DiskQuota},
};
static_assert(namesEveryCodeOnce(kRenameNames));

constexpr ErrnoName kModificationTimeNames[] = {
    {ENOENT, ErrorName::FileNotFound},
    {EACCES, ErrorName::AccessDenied},
    {EPERM, ErrorName::PermissionDenied},
    {EROFS, ErrorName::ReadOnlyFileSystem},
    {ENAMETOOLONG, ErrorName::NameTooLong},
    {ENOTDIR, ErrorName::NotDir},
    {ELOOP, ErrorName::SymLinkLoop},
    {EINVAL, ErrorName::InvalidArgument},
    {EIO, ErrorName::InputOutput},
};
static_assert(namesEveryCodeOnce(kModificationTimeNames));

// ENOTSUP and EOPNOTSUPP are one code on Linux and two on macOS, where a
// volume without locks may give either.
// A volume that keeps no locks says so in more than one way: network home
// folders (NFS without a lock daemon, SMB) give ENOLCK or EINVAL.
constexpr ErrnoName kLockNames[] = {
    {ENOTSUP, ErrorName::FileLocksNotSupported},
    {EOPNOTSUPP, ErrorName::FileLocksNotSupported},
    {EINVAL, ErrorName::FileLocksNotSupported},
    {ENOLCK, ErrorName::FileLocksNotSupported},
    {EWOULDBLOCK, ErrorName::WouldBlock},
};
static_assert(namesEveryCodeOnce(kLockNames));

constexpr ErrnoName kDuplicateNames[] = {
    {EMFILE, ErrorName::ProcessFdQuotaExceeded},
};
static_assert(namesEveryCodeOnce(kDuplicateNames));

constexpr ErrnoName kPipeNames[] = {
    {EMFILE, ErrorName::ProcessFdQuotaExceeded},
    {ENFILE, ErrorName::SystemFdQuotaExceeded},
};
static_assert(namesEveryCodeOnce(kPipeNames));

constexpr ErrnoName kForkNames[] = {
    {EAGAIN, ErrorName::SystemResources},
    {ENOMEM, ErrorName::SystemResources},
};
static_assert(namesEveryCodeOnce(kForkNames));

// macOS has two codes of its own for a file that is no program it can run:
// EBADEXEC for a damaged one, EBADARCH for one built for another processor.
constexpr ErrnoName kExecuteNames[] = {
    {ENOENT, ErrorName::FileNotFound},
    {ENOTDIR, ErrorName::NotDir},
    {EACCES, ErrorName::AccessDenied},
    {EPERM, ErrorName::AccessDenied},
    {EIO, ErrorName::FileSystem},
    {ELOOP, ErrorName::FileSystem},
    {E2BIG, ErrorName::SystemResources},
    {ENOMEM, ErrorName::SystemResources},
    {ENOEXEC, ErrorName::InvalidExe},
    {EINVAL, ErrorName::InvalidExe},
#ifdef EBADEXEC
    {EBADEXEC, ErrorName::InvalidExe},
#endif
#ifdef EBADARCH
    {EBADARCH, ErrorName::InvalidExe},
#endif
    {EISDIR, ErrorName::IsDir},
    {ENFILE, ErrorName::SystemFdQuotaExceeded},
    {EMFILE, ErrorName::ProcessFdQuotaExceeded},
    {ETXTBSY, ErrorName::FileBusy},
    {ENAMETOOLONG, ErrorName::NameTooLong},
};
static_assert(namesEveryCodeOnce(kExecuteNames));

// EINVAL: a signal that cannot be caught (SIGKILL, SIGSTOP) or is no signal.
constexpr ErrnoName kSignalActionNames[] = {
    {EINVAL, ErrorName::InvalidArgument},
};
static_assert(namesEveryCodeOnce(kSignalActionNames));

// A volume that keeps no extended attributes says ENOTSUP (or, on macOS,
// EOPNOTSUPP, a code of its own there); ERANGE is a list that outgrew the
// buffer between asking for its size and reading it.
constexpr ErrnoName kExtendedAttributeNames[] = {
    {ENOTSUP, ErrorName::NotSupported},
    {EOPNOTSUPP, ErrorName::NotSupported},
    {ERANGE, ErrorName::Overflow},
    {ENOENT, ErrorName::FileNotFound},
    {ENOTDIR, ErrorName::NotDir},
    {EACCES, ErrorName::AccessDenied},
    {EPERM, ErrorName::AccessDenied},
    {ELOOP, ErrorName::SymLinkLoop},
    {ENAMETOOLONG, ErrorName::NameTooLong},
    {ENOMEM, ErrorName::SystemResources},
    {EIO, ErrorName::InputOutput},
};
static_assert(namesEveryCodeOnce(kExtendedAttributeNames));

// EINVAL: more descriptors than the process may have open.
constexpr ErrnoName kPollNames[] = {
    {ENOMEM, ErrorName::SystemResources},
    {EINVAL, ErrorName::InvalidArgument},
};
static_assert(namesEveryCodeOnce(kPollNames));
// clang-format on
}  // namespace

ErrorName openErrorName(int code) { return nameIn(kOpenNames, code); }
ErrorName readErrorName(int code) { return nameIn(kReadNames, code); }
ErrorName writeErrorName(int code) { return nameIn(kWriteNames, code); }
ErrorName fileStatusErrorName(int code) { return nameIn(kFileStatusNames, code); }
ErrorName pathStatusErrorName(int code) { return nameIn(kPathStatusNames, code); }
ErrorName makeDirectoryErrorName(int code) { return nameIn(kMakeDirectoryNames, code); }
ErrorName removeErrorName(int code) { return nameIn(kRemoveNames, code); }
ErrorName symlinkErrorName(int code) { return nameIn(kSymlinkNames, code); }
ErrorName realPathErrorName(int code) { return nameIn(kRealPathNames, code); }
ErrorName renameErrorName(int code) { return nameIn(kRenameNames, code); }
ErrorName modificationTimeErrorName(int code) { return nameIn(kModificationTimeNames, code); }
ErrorName lockErrorName(int code) { return nameIn(kLockNames, code); }
ErrorName duplicateErrorName(int code) { return nameIn(kDuplicateNames, code); }
ErrorName pipeErrorName(int code) { return nameIn(kPipeNames, code); }
ErrorName forkErrorName(int code) { return nameIn(kForkNames, code); }
ErrorName executeErrorName(int code) { return nameIn(kExecuteNames, code); }
ErrorName signalActionErrorName(int code) { return nameIn(kSignalActionNames, code); }
ErrorName extendedAttributeErrorName(int code) { return nameIn(kExtendedAttributeNames, code); }
ErrorName pollErrorName(int code) { return nameIn(kPollNames, code); }

}  // namespace harrowmint
