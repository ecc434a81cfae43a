#pragma once

#include <string_view>

#include "launcher/base/allocator.h"
#include "launcher/base/file_handle.h"
#include "launcher/base/result.h"
#include "launcher/base/run_report.h"
#include "launcher/bundle_location.h"

namespace harrowmint {

struct Workspace {
  std::string_view payloadPath;
  // Open for reading, for the decompression to take over; closed with the
  // Workspace when it is not taken.
  FileHandle payload;
  std::string_view workspacePath;
  // The tar file the payload decompresses into, in the workspace
  // (tarPathIn); only its path is known here, the decompression makes it.
  std::string_view tarPath;
  // The application data directory, open and locked for this run (or open
  // only, on a volume without locks; empty where the directory may not be
  // opened for reading); the lock lasts as long as this handle.
  FileHandle dataDirectoryLock;
};

// Refuses an identifier or name with a ".." component ("BadPathName"), finds
// and opens the payload (report.payloadFound; the open does not wait for a
// FIFO's writer, reads do), checks that the application data directory and
// the workspace path fit the path limit ("NameTooLong" or "BadPathName"
// before anything is made; the tar file's path is named here and left to the
// decompression to check), makes the application data directory and takes its lock
// ("WouldBlock" when another run holds it; a volume without locks, or a
// directory that may not be opened for reading, goes on without), confirms
// that the bundle root still holds the started bundle (confirmStartedBundle:
// "SharingViolation"), refuses a bundle root inside the workspace, found by
// device and inode ("CannotDeleteRootDirectory"), then removes an earlier workspace and
// creates it anew, empty. Errors besides: "AppDataDirUnavailable", those of
// getFilenameFromExtension, the open, lock and path-status tables, those of
// removeTree and makePath. Fills workspace as its parts are obtained, so
// that after a failure the caller still holds what was opened.
Status prepareWorkspace(Allocator& allocator, const BundleIdentity& identity, char* const* environment,
                        Workspace& workspace, RunReport& report);

}  // namespace harrowmint
