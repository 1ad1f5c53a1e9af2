#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vistrel::server {

// File operations that survive a crash of the server or of the machine: data is on disk (fsync) and
// the directory entry that names it is too, before the caller acknowledges anything.
namespace durable {

// Creates the directory and its missing parents with the given mode; each new directory's parent is synced.
bool makeDirectories(const std::filesystem::path& dir, mode_t mode, std::string* error);

// Writes the file in place (create or truncate) and fsyncs it. For files inside a staging directory
// that is published as a whole afterwards.
bool writeFile(const std::filesystem::path& path, std::string_view data, mode_t mode, std::string* error);

// Replaces the file whole: writes a temporary file next to it, fsyncs it, renames it over the target
// and fsyncs the directory. Readers see the old or the new content, never a mixture.
bool replaceFile(const std::filesystem::path& path, std::string_view data, mode_t mode, std::string* error);

bool syncDirectory(const std::filesystem::path& dir, std::string* error);

// Writes a new file under its name, durably, unless the name is taken (by another process too):
// then nothing is written and the answer is Exists.
enum class PublishResult { Published, Exists, Failed };
PublishResult publishNewFile(const std::filesystem::path& path, std::string_view data, mode_t mode,
                             std::string* error);

// Publishes a fully written staging directory under the target name in one step. When the target
// exists, the two are exchanged atomically and the old contents (now at `staging`) are removed. On a
// file system without atomic exchange the old set is moved aside first (see recoverDirectory).
bool publishDirectory(const std::filesystem::path& staging, const std::filesystem::path& target,
                      std::string* error);

// Where publishDirectory() keeps the old set while it replaces a directory without an atomic exchange.
std::filesystem::path replacedName(const std::filesystem::path& target);
// Finishes or undoes a replacement cut short by a crash (see publishDirectory).
void recoverDirectory(const std::filesystem::path& target);

std::optional<std::string> readFile(const std::filesystem::path& path);

}  // namespace durable
}  // namespace vistrel::server
