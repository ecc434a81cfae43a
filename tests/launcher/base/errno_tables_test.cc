/*
 * Checks how errno values turn into ErrorName values, where each kind of system call has its own
 * function because one code can mean different things after different calls. A single test walks a
 * table of rows, passes the code of a row to the function of that row, and compares the text of
 * the name that comes back with the text of the expected name. The test makes no system call fail
 * and does not set the global errno; the code travels as a plain argument. Rows therefore do not
 * depend on each other, and their order carries no meaning.
 */
#include "launcher/base/errno_tables.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/error_name_printing.h"

namespace harrowmint {
namespace {

// A row pins one decision, so moving a code to another name in one function fails here even when
// the other functions stay as they were. A code without a row can change its name unnoticed, so a
// new mapping needs a row of its own.
TEST(ErrnoTables, EachTableNamesItsCodes) {
  using Table = ErrorName (*)(int);
  // The rows fill this by position, as label, function, code and expected name, so a field moved
  // or inserted here has to be moved or inserted in the rows as well.
  struct Case {
    // Goes only into the failure message. The function that runs is chosen by toName, so a label
    // that disagrees with it would not fail the test but would send the reader to the wrong
    // function.
    const char* table;
    // One signature for the functions lets a single loop call them through a pointer; a function
    // with another parameter type could not stand in the table.
    Table toName;
    // Rows give the macro and not its number because the numbers differ between systems: EAGAIN is
    // 11 on common Linux systems and 35 on macOS.
    int code;
    // Unexpected is a checked result like the others: it pins that a function gives the code no
    // more specific name. EROFS, for example, is Unexpected from openErrorName but
    // ReadOnlyFileSystem from renameErrorName.
    ErrorName name;
  };
  // Expected names cannot be carried from one function to another. EBUSY is DeviceBusy for open,
  // FileBusy for remove and rename, and Unexpected for symlink. EEXIST and ENOTEMPTY both give
  // DirNotEmpty for remove, but both give PathAlreadyExists for rename. ENOTSUP and EOPNOTSUPP are
  // the same number on Linux and two numbers on macOS, so a pair of rows that looks redundant on
  // the first covers two cases on the second.
  const Case cases[] = {
      {"open", openErrorName, EPERM, ErrorName::AccessDenied},
      {"open", openErrorName, ENOENT, ErrorName::FileNotFound},
      {"open", openErrorName, EBUSY, ErrorName::DeviceBusy},
      {"open", openErrorName, EOVERFLOW, ErrorName::FileTooBig},
      {"open", openErrorName, ENOTSUP, ErrorName::FileLocksNotSupported},
      {"open", openErrorName, EMFILE, ErrorName::ProcessFdQuotaExceeded},
      {"open", openErrorName, EROFS, ErrorName::Unexpected},
      {"read", readErrorName, EBADF, ErrorName::NotOpenForReading},
      {"read", readErrorName, ENOBUFS, ErrorName::SystemResources},
      {"read", readErrorName, ENOTCONN, ErrorName::SocketNotConnected},
      // One code with EAGAIN on both systems.
      {"read", readErrorName, EWOULDBLOCK, ErrorName::WouldBlock},
      {"read", readErrorName, EPERM, ErrorName::Unexpected},
      {"write", writeErrorName, EPERM, ErrorName::AccessDenied},
      {"write", writeErrorName, EBADF, ErrorName::NotOpenForWriting},
      {"write", writeErrorName, EPIPE, ErrorName::BrokenPipe},
      {"write", writeErrorName, EDQUOT, ErrorName::DiskQuota},
      {"write", writeErrorName, ENOENT, ErrorName::Unexpected},
      {"file status", fileStatusErrorName, EACCES, ErrorName::AccessDenied},
      {"file status", fileStatusErrorName, EBADF, ErrorName::Unexpected},
      {"path status", pathStatusErrorName, ENOTDIR, ErrorName::FileNotFound},
      {"path status", pathStatusErrorName, ELOOP, ErrorName::SymLinkLoop},
      {"mkdir", makeDirectoryErrorName, ENOTCONN, ErrorName::FileNotFound},
      {"mkdir", makeDirectoryErrorName, EMLINK, ErrorName::LinkQuotaExceeded},
      {"mkdir", makeDirectoryErrorName, EEXIST, ErrorName::PathAlreadyExists},
      {"remove", removeErrorName, ENOTEMPTY, ErrorName::DirNotEmpty},
      {"remove", removeErrorName, EEXIST, ErrorName::DirNotEmpty},
      {"remove", removeErrorName, EIO, ErrorName::FileSystem},
      {"remove", removeErrorName, EBUSY, ErrorName::FileBusy},
      {"symlink", symlinkErrorName, EEXIST, ErrorName::PathAlreadyExists},
      {"symlink", symlinkErrorName, EBUSY, ErrorName::Unexpected},
      {"realpath", realPathErrorName, ENOTSUP, ErrorName::NotSupported},
      {"realpath", realPathErrorName, EPERM, ErrorName::Unexpected},
      {"modification time", modificationTimeErrorName, EPERM, ErrorName::PermissionDenied},
      {"modification time", modificationTimeErrorName, EROFS, ErrorName::ReadOnlyFileSystem},
      {"modification time", modificationTimeErrorName, EBUSY, ErrorName::Unexpected},
      {"rename", renameErrorName, EPERM, ErrorName::AccessDenied},
      {"rename", renameErrorName, EACCES, ErrorName::AccessDenied},
      {"rename", renameErrorName, ENOENT, ErrorName::FileNotFound},
      {"rename", renameErrorName, ENOMEM, ErrorName::SystemResources},
      {"rename", renameErrorName, EBUSY, ErrorName::FileBusy},
      {"rename", renameErrorName, EEXIST, ErrorName::PathAlreadyExists},
      {"rename", renameErrorName, ENOTEMPTY, ErrorName::PathAlreadyExists},
      {"rename", renameErrorName, EXDEV, ErrorName::RenameAcrossMountPoints},
      {"rename", renameErrorName, ENOTDIR, ErrorName::NotDir},
      {"rename", renameErrorName, EISDIR, ErrorName::IsDir},
      {"rename", renameErrorName, ENOSPC, ErrorName::NoSpaceLeft},
      {"rename", renameErrorName, EROFS, ErrorName::ReadOnlyFileSystem},
      {"rename", renameErrorName, EMLINK, ErrorName::LinkQuotaExceeded},
      {"rename", renameErrorName, ELOOP, ErrorName::SymLinkLoop},
      {"rename", renameErrorName, ENAMETOOLONG, ErrorName::NameTooLong},
      {"rename", renameErrorName, EDQUOT, ErrorName::DiskQuota},
      {"rename", renameErrorName, EFAULT, ErrorName::Unexpected},
      {"rename", renameErrorName, EINVAL, ErrorName::Unexpected},
      {"rename", renameErrorName, EIO, ErrorName::Unexpected},
      {"lock", lockErrorName, EWOULDBLOCK, ErrorName::WouldBlock},
      {"lock", lockErrorName, EAGAIN, ErrorName::WouldBlock},
      {"lock", lockErrorName, EOPNOTSUPP, ErrorName::FileLocksNotSupported},
      {"lock", lockErrorName, ENOTSUP, ErrorName::FileLocksNotSupported},
      {"lock", lockErrorName, ENOLCK, ErrorName::FileLocksNotSupported},
      {"lock", lockErrorName, EINVAL, ErrorName::FileLocksNotSupported},
      {"lock", lockErrorName, EBADF, ErrorName::Unexpected},
      {"duplicate", duplicateErrorName, EMFILE, ErrorName::ProcessFdQuotaExceeded},
      {"duplicate", duplicateErrorName, EBADF, ErrorName::Unexpected},
      {"pipe", pipeErrorName, EMFILE, ErrorName::ProcessFdQuotaExceeded},
      {"pipe", pipeErrorName, ENFILE, ErrorName::SystemFdQuotaExceeded},
      {"pipe", pipeErrorName, EFAULT, ErrorName::Unexpected},
      {"fork", forkErrorName, EAGAIN, ErrorName::SystemResources},
      {"fork", forkErrorName, ENOMEM, ErrorName::SystemResources},
      {"fork", forkErrorName, ENOSYS, ErrorName::Unexpected},
      {"poll", pollErrorName, ENOMEM, ErrorName::SystemResources},
      {"poll", pollErrorName, EINVAL, ErrorName::InvalidArgument},
      {"poll", pollErrorName, EFAULT, ErrorName::Unexpected},
      {"execute", executeErrorName, ENOENT, ErrorName::FileNotFound},
      {"execute", executeErrorName, ENOTDIR, ErrorName::NotDir},
      {"execute", executeErrorName, EACCES, ErrorName::AccessDenied},
      {"execute", executeErrorName, EPERM, ErrorName::AccessDenied},
      {"execute", executeErrorName, EIO, ErrorName::FileSystem},
      {"execute", executeErrorName, ELOOP, ErrorName::FileSystem},
      {"execute", executeErrorName, E2BIG, ErrorName::SystemResources},
      {"execute", executeErrorName, ENOMEM, ErrorName::SystemResources},
      {"execute", executeErrorName, ENOEXEC, ErrorName::InvalidExe},
      {"execute", executeErrorName, EINVAL, ErrorName::InvalidExe},
      {"execute", executeErrorName, EISDIR, ErrorName::IsDir},
      {"execute", executeErrorName, ENFILE, ErrorName::SystemFdQuotaExceeded},
      {"execute", executeErrorName, EMFILE, ErrorName::ProcessFdQuotaExceeded},
      {"execute", executeErrorName, ETXTBSY, ErrorName::FileBusy},
      {"execute", executeErrorName, ENAMETOOLONG, ErrorName::NameTooLong},
      {"execute", executeErrorName, EFAULT, ErrorName::Unexpected},
      {"execute", executeErrorName, ENOSPC, ErrorName::Unexpected},
      {"signal action", signalActionErrorName, EINVAL, ErrorName::InvalidArgument},
      {"signal action", signalActionErrorName, EFAULT, ErrorName::Unexpected},
      // A volume without extended attributes may say either code on macOS.
      {"extended attribute", extendedAttributeErrorName, ENOTSUP, ErrorName::NotSupported},
      {"extended attribute", extendedAttributeErrorName, EOPNOTSUPP, ErrorName::NotSupported},
      {"extended attribute", extendedAttributeErrorName, ERANGE, ErrorName::Overflow},
      {"extended attribute", extendedAttributeErrorName, ENOENT, ErrorName::FileNotFound},
      {"extended attribute", extendedAttributeErrorName, EPERM, ErrorName::AccessDenied},
      {"extended attribute", extendedAttributeErrorName, EBADF, ErrorName::Unexpected},
  };
  for (const Case& c : cases) {
    // A mismatch is recorded and the loop goes on, so one run reports every wrong row. The message
    // adds the label and the numeric code: a wrong name for EEXIST from makeDirectoryErrorName
    // would be reported with "mkdir errno 17".
    EXPECT_EQ(errorNameText(c.toName(c.code)), errorNameText(c.name)) << c.table << " errno " << c.code;
  }
}

}  // namespace
}  // namespace harrowmint
