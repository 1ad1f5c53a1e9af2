/*
 * Puts bytes and names on disk in a fixed order: contents are written and synced first, then
 * renamed or linked into place, and last the parent directory is synced so that the name itself
 * lasts. Whole-file writes go through writeAndSync(), and replaceFile() and publishNewFile() add a
 * hidden temporary sibling. Directory sets are swapped by publishDirectory(), whose fallback can
 * leave a state that recoverDirectory() settles. Failures travel through errno into fail(), so
 * errno has to survive any cleanup done before the message is built.
 */
#include "server/DurableFile.h"

#include "server/Ids.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vistrel::server::durable {
namespace fs = std::filesystem;

namespace {

// Reads errno, so it must run before any other call that can change it. The constant false lets
// callers return its result directly.
bool fail(std::string* error, const std::string& what, const fs::path& path) {
  if (error) *error = what + " " + path.string() + ": " + std::strerror(errno);
  return false;
}

bool writeAll(int fd, std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    // A short write is normal: if 4 of 10 bytes go out, the next round starts at offset 4 with 6
    // left. EINTR means nothing was written, so the same range is tried again.
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// `flags` decides what an existing file means: O_TRUNC reuses it, O_EXCL makes the open fail.
bool writeAndSync(const fs::path& path, std::string_view data, mode_t mode, int flags, std::string* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
  if (fd < 0) return fail(error, "cannot create", path);
  // The umask must not widen or narrow what the caller asked for (keys stay 0600).
  bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  // close() may overwrite errno, and the first failure is the one to report. A close() error
  // counts only when all before it succeeded.
  int savedErrno = errno;
  if (::close(fd) != 0 && ok) {
    savedErrno = errno;
    ok = false;
  }
  if (!ok) {
    errno = savedErrno;
    return fail(error, "cannot write", path);
  }
  return true;
}

}  // namespace

bool syncDirectory(const fs::path& dir, std::string* error) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(error, "cannot open directory", dir);
  bool ok = ::fsync(fd) == 0;
  int savedErrno = errno;
  ::close(fd);
  if (!ok) {
    errno = savedErrno;
    return fail(error, "cannot sync directory", dir);
  }
  return true;
}

// Recurses up to the nearest existing ancestor and creates on the way back. With only /a present,
// /a/b/c makes b, syncs /a, then makes c and syncs b.
bool makeDirectories(const fs::path& dir, mode_t mode, std::string* error) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir && !makeDirectories(parent, mode, error)) return false;
  // EEXIST is accepted because another process may create the directory between the check above
  // and this call.
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return fail(error, "cannot create directory", dir);
  if (!parent.empty()) return syncDirectory(parent, error);
  return true;
}

bool writeFile(const fs::path& path, std::string_view data, mode_t mode, std::string* error) {
  return writeAndSync(path, data, mode, O_TRUNC, error);
}

bool replaceFile(const fs::path& path, std::string_view data, mode_t mode, std::string* error) {
  // The temporary file sits in the target's own directory because rename() cannot cross file
  // systems, and the random suffix keeps concurrent writers apart.
  fs::path temp = path.parent_path() / ("." + path.filename().string() + ".tmp-" + newId());
  if (!writeAndSync(temp, data, mode, O_EXCL, error)) {
    ::unlink(temp.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // The message is built before unlink(), which could change errno.
    bool r = fail(error, "cannot rename onto", path);
    ::unlink(temp.c_str());
    return r;
  }
  // The new content is already in place here, so false means that its durability is in doubt, not
  // that the old file is still there.
  return syncDirectory(path.parent_path(), error);
}

PublishResult publishNewFile(const fs::path& path, std::string_view data, mode_t mode, std::string* error) {
  fs::path temp = path.parent_path() / ("." + path.filename().string() + ".tmp-" + newId());
  if (!writeAndSync(temp, data, mode, O_EXCL, error)) {
    ::unlink(temp.c_str());
    return PublishResult::Failed;
  }
  // link() never replaces: of two writers of one name, exactly one succeeds.
  int rc = ::link(temp.c_str(), path.c_str());
  int saved = errno;
  ::unlink(temp.c_str());
  if (rc != 0) {
    // Exists is an ordinary outcome, so `error` stays untouched.
    if (saved == EEXIST) return PublishResult::Exists;
    errno = saved;
    fail(error, "cannot publish", path);
    return PublishResult::Failed;
  }
  // If this sync fails, the name is already taken, and a second attempt would answer Exists.
  return syncDirectory(path.parent_path(), error) ? PublishResult::Published : PublishResult::Failed;
}

bool publishDirectory(const fs::path& staging, const fs::path& target, std::string* error) {
  std::error_code ec;
  if (fs::exists(target, ec)) {
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      // The swap is synced before the old contents are deleted, so a crash cannot bring back a
      // name whose contents are gone.
      if (!syncDirectory(target.parent_path(), error)) return false;
      fs::remove_all(staging, ec);  // the previous contents; losing them now is harmless
      return true;
    }
    // These codes mean that the exchange is not supported here; other errors are real failures and
    // end the call.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return fail(error, "cannot exchange", target);
    // A file system without atomic exchange: move the old set aside under a name recoverDirectory()
    // knows, then publish. A crash in between leaves the old set to be put back.
    fs::path aside = replacedName(target);
    // rename() cannot replace a non-empty directory, so a leftover aside set makes this fail until
    // recoverDirectory() has dealt with it.
    if (::rename(target.c_str(), aside.c_str()) != 0) return fail(error, "cannot move aside", target);
    if (::rename(staging.c_str(), target.c_str()) != 0) {
      bool r = fail(error, "cannot rename onto", target);
      ::rename(aside.c_str(), target.c_str());
      return r;
    }
    if (!syncDirectory(target.parent_path(), error)) return false;
    fs::remove_all(aside, ec);
    return true;
  }
  if (::rename(staging.c_str(), target.c_str()) != 0) return fail(error, "cannot rename onto", target);
  return syncDirectory(target.parent_path(), error);
}

fs::path replacedName(const fs::path& target) {
  return target.string() + ".replaced";
}

// Must not run while publishDirectory() works on the same target: between its two renames only the
// aside set exists, and this would move it back.
void recoverDirectory(const fs::path& target) {
  std::error_code ec;
  fs::path aside = replacedName(target);
  if (!fs::exists(aside, ec)) return;
  if (fs::exists(target, ec)) {
    fs::remove_all(aside, ec);  // the new set was published; the old one is garbage
  } else {
    ::rename(aside.c_str(), target.c_str());
  }
}

std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Absent means that the file could not be opened or read; an empty file gives an empty string.
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

}  // namespace vistrel::server::durable
