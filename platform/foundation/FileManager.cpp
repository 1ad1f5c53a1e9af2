/*
 * Resolves the container's directories and carries out file operations on Linux, reporting
 * failures through a bool or an empty optional plus an optional message. Creation dates and backup
 * flags go first to extended attributes; the two in-memory tables hold them only where that store
 * fails. Readers consult the tables before the attributes, so writers must drop a table entry once
 * the attribute is stored. Moves and removals change the disk first and then bring the tables into
 * line. The mutex guards the root and both tables, while the disk calls run outside it.
 */
#include "platform/foundation/FileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"

namespace fs = std::filesystem;

namespace phone {

namespace {

// Linux lets ordinary processes set attributes in the "user." namespace only, so the prefix must
// stay. Renaming either key would orphan the values already stored on disk.
constexpr const char* kBackupAttribute = "user.phone.excluded-from-backup";
constexpr const char* kCreationAttribute = "user.phone.creation-date";

// Returns false so that a caller can fail in one statement; a null `error` just drops the message.
bool report(std::string* error, const std::string& message) {
  if (error) *error = message;
  return false;
}

// Takes the error number as an argument because cleanup calls such as close() may overwrite errno
// before the message is built.
bool report(std::string* error, const std::string& what, const std::string& path, int err) {
  return report(error, what + " " + path + ": " + std::strerror(err));
}

// Nanoseconds count forward even before 1970: sec -1 with nsec 500000000 gives -0.5.
Date fromTimespec(std::int64_t sec, std::uint32_t nsec) {
  return Date{static_cast<double>(sec) + static_cast<double>(nsec) * 1e-9};
}

// An empty variable counts as unset. With only HOME=/home/u set, the result is
// /home/u/.local/share/phone-apps/ followed by the bundle identifier.
std::string defaultRoot() {
  if (const char* env = std::getenv("PHONE_CONTAINER_ROOT"); env && *env) return env;
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local/share";
  } else {
    base = "/tmp";
  }
  return base + "/phone-apps/" + Bundle::main().bundleIdentifier();
}

// Acts on a symbolic link itself, not its target. Flags of 0 create the attribute or replace an
// existing one.
bool setAttribute(const std::string& path, const char* name, const std::string& value) {
  return lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// A missing attribute and a value longer than the 64-byte buffer both come back as nullopt, since
// lgetxattr fails in either case.
std::optional<std::string> getAttribute(const std::string& path, const char* name) {
  char buf[64];
  ssize_t n = lgetxattr(path.c_str(), name, buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

// Never deleted, so code that runs during process exit can still use it.
FileManager& FileManager::defaultManager() {
  static FileManager* manager = new FileManager();
  return *manager;
}

// An empty path brings back the default root. A relative one is resolved once, here: "data/../x"
// set in /work becomes /work/x.
void FileManager::setContainerRoot(std::string path) {
  // A relative root would follow the working directory, and file URLs need absolute paths.
  if (!path.empty() && path[0] != '/') {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (!ec) path = absolute.lexically_normal().string();
  }
  std::lock_guard<std::mutex> lock(m_);
  root_ = std::move(path);
}

std::string FileManager::containerRoot() const {
  std::lock_guard<std::mutex> lock(m_);
  // defaultRoot() runs with m_ held and m_ is not recursive, so nothing it calls may come back to
  // a locking method of this manager.
  if (root_.empty()) return defaultRoot();
  return root_;
}

// Like its siblings below, this only builds the path; it does not create the directory.
std::string FileManager::applicationSupportDirectory() const {
  return containerRoot() + "/Library/Application Support";
}

std::string FileManager::cachesDirectory() const {
  return containerRoot() + "/Library/Caches";
}

std::string FileManager::documentsDirectory() const {
  return containerRoot() + "/Documents";
}

std::string FileManager::temporaryDirectory() const {
  return containerRoot() + "/tmp";
}

// Follows symbolic links, so a dangling link counts as absent. `isDirectory` is left untouched
// when the result is false.
bool FileManager::fileExists(const std::string& path, bool* isDirectory) const {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

void FileManager::stampCreation(const std::string& path) {
  Date now = Clock::shared().now();
  if (setAttribute(path, kCreationAttribute, std::to_string(now.secondsSince1970))) {
    std::lock_guard<std::mutex> lock(m_);
    // attributes() looks in creation_ first, so an old entry left here would hide the new stamp.
    creation_.erase(path);
    return;
  }
  std::lock_guard<std::mutex> lock(m_);
  creation_[path] = now;
}

bool FileManager::createDirectory(const std::string& path, bool withIntermediates, std::string* error) {
  if (path.empty()) return report(error, "empty path");
  fs::path target = fs::path(path).lexically_normal();
  // A trailing slash leaves an empty last component. Unless it is stripped, "a/b/" and "a/b" would
  // count as two missing levels and fail when intermediates are not allowed.
  if (target.has_filename() == false && target.has_parent_path()) target = target.parent_path();
  // Collected from the deepest level upwards until an existing ancestor turns up. With only /a
  // present, /a/b/c gives [/a/b/c, /a/b].
  std::vector<fs::path> missing;
  for (fs::path p = target; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(p, ec)) {
      if (!fs::is_directory(p, ec)) return report(error, "not a directory: " + p.string());
      break;
    }
    missing.push_back(p);
    // A second missing level means the parent is absent; nothing has been created yet at this
    // point.
    if (!withIntermediates && missing.size() > 1) return report(error, "no parent directory for " + path);
    // The root is its own parent, so without this test the walk would not end there.
    if (p == p.parent_path()) break;
  }
  // Reverse order makes parents before their children.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST is accepted because another thread or process may create the directory between the
    // check above and this call.
    if (mkdir(it->c_str(), 0755) != 0 && errno != EEXIST)
      return report(error, "cannot create", it->string(), errno);
    stampCreation(it->string());
  }
  return true;
}

bool FileManager::removeItem(const std::string& path, std::string* error) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link can be removed too; remove_all
  // deletes a link and not its target.
  if (!fs::exists(fs::symlink_status(path, ec))) return report(error, "no such item: " + path);
  fs::remove_all(path, ec);
  if (ec) return report(error, "cannot remove " + path + ": " + ec.message());
  std::lock_guard<std::mutex> lock(m_);
  // The added "/" keeps siblings out: removing /a/b forgets /a/b/c but not /a/bc. A leftover entry
  // would pass its flag or date to a later file of the same name.
  auto under = [&](const std::string& p) { return p == path || p.rfind(path + "/", 0) == 0; };
  std::erase_if(excluded_, under);
  std::erase_if(creation_, [&](const auto& e) { return under(e.first); });
  return true;
}

bool FileManager::moveItem(const std::string& from, const std::string& to, std::string* error) {
  std::error_code ec;
  // The check is needed because rename() would silently replace an existing file.
  if (fs::exists(fs::symlink_status(to, ec))) return report(error, "destination exists: " + to);
  fs::rename(from, to, ec);
  if (ec) return report(error, "cannot move " + from + ": " + ec.message());
  std::lock_guard<std::mutex> lock(m_);
  // Extended attributes travel with the file, so only the table keys need rewriting. Moving /a to
  // /b turns /a/x into /b/x; unrelated paths give nullopt and keep their key.
  auto carry = [&](const std::string& p) -> std::optional<std::string> {
    if (p == from) return to;
    if (p.rfind(from + "/", 0) == 0) return to + p.substr(from.size());
    return std::nullopt;
  };
  // Keys of a set or map cannot be changed in place, hence the rebuilt containers.
  std::set<std::string> excluded;
  for (const auto& p : excluded_) excluded.insert(carry(p).value_or(p));
  excluded_ = std::move(excluded);
  std::map<std::string, Date> creation;
  for (const auto& [p, d] : creation_) creation[carry(p).value_or(p)] = d;
  creation_ = std::move(creation);
  return true;
}

bool FileManager::copyItem(const std::string& from, const std::string& to, std::string* error) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) return report(error, "destination exists: " + to);
  // Without `recursive` only the top-level files of a directory would be copied. Links are copied
  // as links, not as the contents they point to.
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) return report(error, "cannot copy " + from + ": " + ec.message());
  return true;
}

std::optional<Data> FileManager::contentsOfFile(const std::string& path, std::string* error) const {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    report(error, "cannot open", path, errno);
    return std::nullopt;
  }
  struct stat st;
  // Checks the open descriptor rather than the path, so the answer concerns the very file being
  // read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    report(error, "not a regular file: " + path);
    return std::nullopt;
  }
  Data out;
  // The size is only a hint for the allocation; the loop reads to end of file, so a file that
  // grows meanwhile is still read on.
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before it read anything; try again.
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      report(error, "cannot read", path, err);
      return std::nullopt;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  close(fd);
  return out;
}

bool FileManager::writeAtomically(const std::string& path, std::string_view bytes, std::string* error) {
  if (path.empty()) return report(error, "empty path");
  fs::path target(path);
  // The temporary file must share the directory because rename() works only within one file
  // system. For /d/a.json the template is /d/.a.json.XXXXXX.
  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  // mkstemp replaces the X characters inside `temp`, which from here on holds the real name for
  // unlink and rename.
  int fd = mkstemp(temp.data());
  if (fd < 0) return report(error, "cannot write", path, errno);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      unlink(temp.c_str());
      return report(error, "cannot write", path, err);
    }
    // write() may take fewer bytes than asked, so continue after the part it accepted.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // mkstemp creates the file readable by its owner alone; this gives the final file the usual
  // 0644.
  fchmod(fd, 0644);
  if (fsync(fd) != 0 || close(fd) != 0) {
    int err = errno;
    unlink(temp.c_str());
    return report(error, "cannot write", path, err);
  }
  // Must come after the flush: renaming first could leave the new name on incomplete data after a
  // crash.
  if (rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(temp.c_str());
    return report(error, "cannot write", path, err);
  }
  // The rename puts a new file at `path`, without the attributes of the one it replaced, so the
  // creation stamp is set again on each write.
  stampCreation(path);
  return true;
}

bool FileManager::writeAtomically(const std::string& path, const Data& bytes, std::string* error) {
  return writeAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                         error);
}

// Returns true even when the attribute could not be written and only excluded_ holds the flag,
// which then lasts as long as the process. When clearing, ENODATA counts as success because the
// flag was already absent.
bool FileManager::setExcludedFromBackup(const std::string& path, bool excluded, std::string* error) {
  if (!fileExists(path)) return report(error, "no such item: " + path);
  bool stored = excluded ? setAttribute(path, kBackupAttribute, "1")
                         : (lremovexattr(path.c_str(), kBackupAttribute) == 0 || errno == ENODATA);
  std::lock_guard<std::mutex> lock(m_);
  if (stored || !excluded) excluded_.erase(path);
  if (!stored && excluded) excluded_.insert(path);
  return true;
}

bool FileManager::isExcludedFromBackup(const std::string& path) const {
  {
    std::lock_guard<std::mutex> lock(m_);
    // This scope ends before the attribute is read, so the lock is not held during the disk call.
    if (excluded_.count(path)) return true;
  }
  return getAttribute(path, kBackupAttribute) == std::optional<std::string>("1");
}

bool FileManager::setCreationDate(const std::string& path, Date date, std::string* error) {
  if (!fileExists(path)) return report(error, "no such item: " + path);
  // std::to_string keeps six decimals, so a stored date is precise to the microsecond: 1.5 is
  // stored as "1.500000".
  bool stored = setAttribute(path, kCreationAttribute, std::to_string(date.secondsSince1970));
  std::lock_guard<std::mutex> lock(m_);
  if (stored) {
    creation_.erase(path);
  } else {
    creation_[path] = date;
  }
  return true;
}

// The creation date is taken from the first source available: creation_, the stored stamp, the
// birth time, then the modification date. A symbolic link is described itself and is neither
// directory nor regular file.
std::optional<FileAttributes> FileManager::attributes(const std::string& path, std::string* error) const {
  struct statx stx;
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    report(error, "cannot read attributes of", path, errno);
    return std::nullopt;
  }
  FileAttributes a;
  a.path = path;
  a.isDirectory = S_ISDIR(stx.stx_mode);
  a.isRegularFile = S_ISREG(stx.stx_mode);
  a.size = stx.stx_size;
  // stx_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
  // bytes.
  a.allocatedSize = stx.stx_blocks * 512;
  a.modificationDate = fromTimespec(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
  // The kernel leaves STATX_BTIME out of the returned mask when it has no birth time to give.
  a.creationDate = (stx.stx_mask & STATX_BTIME) ? fromTimespec(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec)
                                                : a.modificationDate;
  {
    std::lock_guard<std::mutex> lock(m_);
    if (auto it = creation_.find(path); it != creation_.end()) {
      a.creationDate = it->second;
      return a;
    }
  }
  if (std::optional<std::string> stamp = getAttribute(path, kCreationAttribute)) {
    char* end = nullptr;
    double seconds = std::strtod(stamp->c_str(), &end);
    // A stamp with text after the number is ignored, leaving the date chosen above.
    if (end && *end == '\0') a.creationDate = Date{seconds};
  }
  return a;
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectory(const std::string& path,
                                                                         std::string* error) const {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) {
    report(error, "cannot list " + path + ": " + ec.message());
    return std::nullopt;
  }
  std::vector<std::string> names;
  // A failed increment sets `ec` and turns the iterator into the end iterator, so the loop may
  // stop without reaching its own test. The check after the loop is what keeps a partial listing
  // from passing as complete.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    names.push_back(name);
  }
  if (ec) {
    report(error, "cannot list " + path + ": " + ec.message());
    return std::nullopt;
  }
  // The file system gives entries in no particular order.
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::vector<FileAttributes>> FileManager::listRecursively(const std::string& path,
                                                                        std::string* error) const {
  std::error_code ec;
  fs::recursive_directory_iterator it(path, ec);
  if (ec) {
    report(error, "cannot list " + path + ": " + ec.message());
    return std::nullopt;
  }
  std::vector<FileAttributes> out;
  // Does not descend into symbolic links to directories, so link cycles cannot trap the walk.
  // Entries keep the iterator's order and are not sorted.
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // An entry deleted between being listed and being read here fails the whole listing.
    std::optional<FileAttributes> a = attributes(it->path().string(), error);
    if (!a) return std::nullopt;
    out.push_back(std::move(*a));
  }
  if (ec) {
    report(error, "cannot list " + path + ": " + ec.message());
    return std::nullopt;
  }
  return out;
}

std::optional<std::uint64_t> FileManager::freeDiskSpace(const std::string& path) const {
  fs::path p = path.empty() ? fs::path(documentsDirectory()) : fs::path(path);
  // The directory may not exist yet: ask the file system of its nearest existing ancestor.
  std::error_code ec;
  while (!p.empty() && !fs::exists(p, ec) && p != p.parent_path()) p = p.parent_path();
  struct statvfs sv;
  if (p.empty() || statvfs(p.c_str(), &sv) != 0) return std::nullopt;
  // f_bavail leaves out blocks reserved for the superuser and is counted in f_frsize units: 1000
  // units of 4096 give 4096000 bytes. The cast comes first so that the product is computed in 64
  // bits.
  return static_cast<std::uint64_t>(sv.f_bavail) * sv.f_frsize;
}

}  // namespace phone
