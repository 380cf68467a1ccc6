#pragma once
// The installer's copies and the uninstaller's deletions. Paths come in two forms: a target path is
// what the installed system sees ("/opt/qormonitor"), and the file is at the system root plus the
// target path. Deletions stay inside folders the guard accepts and never follow a symbolic link.

#include <string>
#include <vector>

namespace qor::setup {

// A target path in its plain form: absolute, without "." or ".." parts, repeated or trailing "/".
// Empty when the text is not such a path (relative, holding "..", a NUL or a control character).
std::string NormalizeTargetPath(const std::string& path);

// True for a target folder no installation may take and no deletion may touch: "/", every folder of
// the system's own layout (/opt, /srv, /home, /var/cache, ...), everything below /usr, /etc, /boot,
// /bin, /sbin, /lib*, /proc, /sys, /dev, /run, /var/lib, /var/log and /root, the temporary folder
// ($TMPDIR or /tmp), and the home folder itself of each user of <sysroot>etc/passwd and of $HOME.
// The path is normalized first; a path that cannot be normalized is protected.
bool IsProtectedFolder(const std::string& targetPath, const std::string& sysroot = "/");

struct CopyRules {
  // An upgrade of the program folder: an existing top-level ".txt", ".ini" or ".key" file of the
  // destination (the console's settings) is never overwritten.
  bool keepSettings = false;
  // Top-level files of the source that are not copied: the caller writes them itself.
  std::vector<std::string> leaveTopLevel;
};

// Copies the tree of source into destination (full paths ending in "/"), breadth first. Folders
// whose names begin with "." are not entered, file names holding ".sql", "IPHLPAPI" or "iphlpapi"
// are skipped, and symbolic links of the source are not followed. Folders are made 0755, copies are
// 0644 plus the source's execute bits. The first failure ends the copy: false, with error naming the
// path and the system's reason (a missing source, a file where a folder belongs, an unreadable file).
bool CopyFolderTree(const std::string& source, const std::string& destination, const CopyRules& rules,
                    std::string& error);

// Reads a regular file whole, without following a link. False with error naming the path.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& error);

// Copies one file whole (mode as CopyFolderTree gives); false with error naming the path.
bool CopyOneFile(const std::string& source, const std::string& destination, std::string& error);

// Makes folder and its missing parents (mode 0755); a part that is a link or a file fails. False
// with error naming the path.
bool MakeFolderTree(const std::string& folder, std::string& error);

// Whether a deletion removes the folder it was given once it is empty, or leaves it (a folder that
// setup found and did not make).
enum class FolderItself { Remove, Keep };

// Deletes the plain files and links of the target folder under sysroot (not its subfolders), then,
// with FolderItself::Remove, the folder itself when that leaves it empty. Paths that could not be
// removed are added to stayed (full paths). False, deleting nothing, for a protected folder or one
// that is a link.
bool DeleteFilesInDir(const std::string& sysroot, const std::string& targetFolder, std::vector<std::string>& stayed,
                      FolderItself itself = FolderItself::Remove);

// Deletes the target folder's tree under sysroot: every file and link, dot-files included (links are
// removed, never followed), then the folders deepest first, and last, with FolderItself::Remove, the
// folder itself. Folders whose names begin with "." are neither entered nor removed, so their parents
// stay. A missing folder is nothing to do. False, deleting nothing, for a protected folder, the root
// itself, or a folder that is a link.
bool DeleteDirTree(const std::string& sysroot, const std::string& targetFolder, std::vector<std::string>& stayed,
                   FolderItself itself = FolderItself::Remove);

}  // namespace qor::setup
