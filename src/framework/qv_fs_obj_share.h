// Network shares named by object URLs: whether a host is this machine, mounting an AFP, SMB or NFS
// share through the host's mount programs, and the table of shares this program mounted.
//
// Values from an object URL come from settings and peers: the host and share are checked before
// they reach a mount point or a mount source, and user and password are percent-encoded inside the
// source. Shares mount under the volume table's mount root (OS_VOLUME_MOUNT_ROOT), where they
// become volumes. The password reaches only the mount program, never the log.
#pragma once

#include <string>

#include "framework/qv_types.h"

// True when the host equals (case ignored) core variable 7 (this machine's address) or 6 (its name).
bool _QV_FS_OBJ_IS_LOCAL_HOST(ConstStringPtr host);
// Mounts the share the URL names unless it is mounted or on this machine. True when nothing had
// to be mounted or the mount succeeded; false when a share is named without a usable host, a value
// is refused, the mount point cannot be made or the mount program failed (logged).
bool _QV_FS_OBJ_MOUNT_SHARE(const char* url);

// The mounted-share table (names this program mounted during the run).
bool _QV_FS_OBJ_SHARE_IS_MOUNTED(ConstStringPtr name);
u32 _QV_FS_OBJ_SHARE_COUNT();

// Value checks used before mounting.
bool _QV_FS_OBJ_HOST_IS_VALID(ConstStringPtr host);   // a host name or an address, no leading '-'
bool _QV_FS_OBJ_SHARE_IS_VALID(ConstStringPtr share); // no '/', no NUL, not "." or ".."
// Percent-encodes everything but unreserved characters, for values inside URL-style sources.
std::string _QV_FS_OBJ_PERCENT_ENCODE(ConstStringPtr value);

// Test seam: forgets the mounted-share table.
void _QV_FS_OBJ_SHARE_RESET();
