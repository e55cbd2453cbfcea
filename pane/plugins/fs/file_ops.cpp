/*
 * Carries out the fs commands' file operations on paths that have already been resolved, without
 * following a symbolic link anywhere. locate_number walks the path from '/' through folder_at, one
 * O_NOFOLLOW open per folder, and hands back the last folder's descriptor with the final name.
 * Each operation then uses the *at system calls on that pair. Inside the walk, errors travel as
 * errno values; os_error turns them into base::Error text at the public boundary. Alongside the
 * operations, statx results become the page's JSON shape, and bytes convert to and from the page's
 * binary-string form.
 */
#include "pane/plugins/fs/file_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "pane/plugins/fs/scope.hpp"

namespace pane::plugins::fs {
namespace {

namespace stdfs = std::filesystem;

// Takes errno by default, so it must be called before anything else can change errno.
std::unexpected<base::Error> os_error(int number = errno) { return base::error(base::os_error_text(number)); }

// One folder further down (from AT_FDCWD: "/"), never through a link.
std::expected<base::UniqueFd, int> folder_at(int folder, const std::string& name) {
  // O_PATH opens the folder only so it can name later *at calls. O_DIRECTORY makes a non-folder
  // fail at once.
  base::UniqueFd next(::openat(folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (next.valid()) return next;
  // O_NOFOLLOW with O_PATH opens the link itself, which O_DIRECTORY then refuses as not a folder.
  const int number = errno;
  // errno was saved just above, because the fstatat below can overwrite it.
  struct stat status {};
  // Only a link in this place is turned into ELOOP. Any other failure keeps the open's own errno,
  // for example ENOENT for a missing folder or ENOTDIR for a file.
  if (::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
    return std::unexpected(ELOOP);
  return std::unexpected(number);
}

std::int64_t milliseconds(const struct statx_timestamp& time) {
  // Whole milliseconds, with the sub-millisecond part dropped. For example, 12 s and 345678901 ns
  // give 12000 + 345 = 12345.
  return time.tv_sec * 1000 + time.tv_nsec / 1000000;
}

bool is_folder_at(int folder, const char* name) {
  struct stat status {};
  // With AT_SYMLINK_NOFOLLOW, a link to a folder counts as not a folder. Callers then unlink it
  // instead of descending into it.
  return ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
}

// Everything inside the folder, depth first, links removed as links.
base::Result<void> empty_folder(int folder) {
  // A separate descriptor is opened on "." because closedir closes whatever fdopendir was given.
  // The caller's `folder` must stay open for the unlinkat calls below.
  base::UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listing.valid()) return os_error();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing.get()), ::closedir);
  // If fdopendir fails, `listing` still owns the descriptor and closes it. On success the DIR
  // takes it over, which is why `listing` releases it right after.
  if (!dir) return os_error();
  (void)listing.release();
  // All names are gathered first and removed afterwards, so the folder is not changed while
  // readdir is still walking it.
  std::vector<std::pair<std::string, bool>> entries;
  // readdir returns null both at the end and on an error, and only errno tells the two apart. That
  // is why errno is cleared first.
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // File systems that do not fill d_type report DT_UNKNOWN. Such an entry is checked with
    // fstatat instead, again without following a link.
    const bool folder_entry = entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && is_folder_at(folder, entry->d_name));
    entries.emplace_back(std::string(name), folder_entry);
  }
  if (errno != 0) return os_error();
  for (const auto& [name, folder_entry] : entries) {
    if (folder_entry) {
      // O_NOFOLLOW makes the open fail if a folder was replaced by a link since the listing.
      // Recursion therefore never descends through a link.
      base::UniqueFd inner(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!inner.valid()) return os_error();
      // Depth first: the inner folder must be empty before the AT_REMOVEDIR unlink below can
      // succeed. The first failure stops the whole removal, and whatever was already removed stays
      // removed.
      if (auto emptied = empty_folder(inner.get()); !emptied) return emptied;
    }
    // Folders need AT_REMOVEDIR. Everything else, links included, is unlinked as a name.
    if (::unlinkat(folder, name.c_str(), folder_entry ? AT_REMOVEDIR : 0) != 0) return os_error();
  }
  return {};
}

// As locate, with the error number.
std::expected<Located, int> locate_number(const stdfs::path& resolved) {
  // Even the root is opened through folder_at, so every later step is relative to a descriptor
  // rather than to a path string.
  auto folder = folder_at(AT_FDCWD, "/");
  if (!folder) return std::unexpected(folder.error());
  std::vector<std::string> names = path_segments(resolved);
  // "/" has no segments, so it is named "." inside the root's own descriptor.
  if (names.empty()) return Located{std::move(*folder), "."};
  // The last name is kept out of the walk. It is the one the caller acts on, and it may be a link
  // or may not exist yet.
  std::string last = std::move(names.back());
  names.pop_back();
  for (const std::string& name : names) {
    auto next = folder_at(folder->get(), name);
    // The first failing folder ends the walk with its errno, for example ENOENT for a missing
    // folder or ELOOP for a link.
    if (!next) return std::unexpected(next.error());
    *folder = std::move(*next);
  }
  return Located{std::move(*folder), std::move(last)};
}

}  // namespace

// Turns locate_number's errno into error text. path_exists calls locate_number directly because it
// needs the number itself to treat ENOENT as false.
base::Result<Located> locate(const stdfs::path& resolved) {
  auto located = locate_number(resolved);
  if (!located) return os_error(located.error());
  return std::move(*located);
}

base::Result<base::UniqueFd> open_file(const stdfs::path& resolved, const OpenOptions& options) {
  // Append alone is enough to count as writing.
  const bool writes = options.write || options.append;
  // As the usual open options read them: truncating or creating needs a way to write.
  if ((options.truncate || options.create || options.create_new) && !writes) return os_error(EINVAL);
  // Each refusal here comes before the path is walked, so an invalid combination never touches the
  // file system.
  if (options.truncate && options.append) return os_error(EINVAL);
  if (!options.read && !writes) return os_error(EINVAL);
  int flags = O_CLOEXEC | O_NOFOLLOW;
  // Read with a writing mode gives O_RDWR, and read alone gives O_RDONLY. Otherwise `writes` must
  // be true by the check above, so the file opens with O_WRONLY.
  flags |= options.read ? (writes ? O_RDWR : O_RDONLY) : O_WRONLY;
  if (options.append) flags |= O_APPEND;
  if (options.truncate) flags |= O_TRUNC;
  // create_new takes precedence over create. With O_EXCL, the open fails with EEXIST when the name
  // already exists, even as a link.
  if (options.create_new)
    flags |= O_CREAT | O_EXCL;
  else if (options.create)
    flags |= O_CREAT;
  auto located = locate(resolved);
  if (!located) return std::unexpected(located.error());
  // O_NOFOLLOW makes a link in the last place fail with ELOOP instead of opening its target. The
  // mode is masked to permission bits and matters only when O_CREAT makes a new file.
  base::UniqueFd fd(::openat(located->folder.get(), located->name.c_str(), flags, options.mode & 07777));
  if (!fd.valid()) return os_error();
  return fd;
}

nlohmann::json stat_json(const struct statx& status) {
  const auto type = status.stx_mode & S_IFMT;
  // `readonly` means no write bit for owner, group or others, as in mode 0444. dev and rdev put
  // the major number in the upper 32 bits and the minor number in the lower ones.
  return {
      {"isFile", type == S_IFREG},
      {"isDirectory", type == S_IFDIR},
      {"isSymlink", type == S_IFLNK},
      {"size", status.stx_size},
      {"mtime", milliseconds(status.stx_mtime)},
      {"atime", milliseconds(status.stx_atime)},
      {"ctime", milliseconds(status.stx_ctime)},
      {"birthtime", (status.stx_mask & STATX_BTIME) ? nlohmann::json(milliseconds(status.stx_btime)) : nlohmann::json()},
      {"readonly", (status.stx_mode & 0222) == 0},
      {"mode", status.stx_mode},
      {"uid", status.stx_uid},
      {"gid", status.stx_gid},
      {"dev", (std::uint64_t{status.stx_dev_major} << 32) | status.stx_dev_minor},
      {"ino", status.stx_ino},
      {"nlink", status.stx_nlink},
      {"rdev", (std::uint64_t{status.stx_rdev_major} << 32) | status.stx_rdev_minor},
      {"blksize", status.stx_blksize},
      {"blocks", status.stx_blocks},
  };
}

base::Result<nlohmann::json> stat_path(const stdfs::path& resolved) {
  auto located = locate(resolved);
  if (!located) return std::unexpected(located.error());
  struct statx status {};
  // AT_SYMLINK_NOFOLLOW gives the status of a link itself. STATX_BTIME is only requested;
  // stat_json checks stx_mask to see whether the birth time came back.
  if (::statx(located->folder.get(), located->name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME,
              &status) != 0)
    return os_error();
  return stat_json(status);
}

base::Result<nlohmann::json> stat_descriptor(int fd) {
  struct statx status {};
  // AT_EMPTY_PATH with an empty name makes statx describe the descriptor itself.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) return os_error();
  return stat_json(status);
}

base::Result<bool> path_exists(const stdfs::path& resolved) {
  auto located = locate_number(resolved);
  if (!located) {
    // A missing folder, or a non-folder along the way, means the path cannot exist, so these
    // become false. A link along the way (ELOOP) stays an error.
    if (located.error() == ENOENT || located.error() == ENOTDIR) return false;
    return os_error(located.error());
  }
  struct stat status {};
  // The last name is not followed, so a dangling link still counts as existing.
  if (::fstatat(located->folder.get(), located->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return os_error();
}

base::Result<nlohmann::json> read_folder(const stdfs::path& resolved) {
  auto located = locate(resolved);
  if (!located) return std::unexpected(located.error());
  // O_NOFOLLOW makes a link in the last place fail here instead of being listed through.
  base::UniqueFd listing(
      ::openat(located->folder.get(), located->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!listing.valid()) return os_error();
  const int folder = listing.get();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(folder), ::closedir);
  if (!dir) return os_error();
  (void)listing.release();
  nlohmann::json entries = nlohmann::json::array();
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat status {};
      // If fstatat fails, the type stays DT_UNKNOWN. Any type other than folder, regular file or
      // link also ends up with all three flags false.
      if (::fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : S_ISLNK(status.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    entries.push_back({{"name", std::string(name)},
                       {"isDirectory", type == DT_DIR},
                       {"isFile", type == DT_REG},
                       {"isSymlink", type == DT_LNK}});
    // Cleared after each entry because the fstatat above may set errno. A leftover value would
    // otherwise look like a readdir failure after the loop.
    errno = 0;
  }
  if (errno != 0) return os_error();
  return entries;
}

base::Result<std::string> read_whole(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return os_error();
  std::string bytes;
  // One byte beyond the size is reserved, so the read that meets end of file needs no growth
  // first. Files that report no size, such as pipes, start from the 64 KiB floor below.
  if (S_ISREG(status.st_mode) && status.st_size > 0) bytes.reserve(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    // Capacity doubles with a 64 KiB floor: 0 bytes filled gives 65536, then 131072, and so on.
    if (bytes.capacity() == filled) bytes.reserve(std::max<std::size_t>(filled * 2, 64 * 1024));
    // The string is sized to its whole capacity so that read can write straight into it. The
    // unused tail is cut off after the loop.
    bytes.resize(bytes.capacity());
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      // An interrupted read is retried. Any other error ends the call with errno's text, and the
      // bytes read so far are discarded.
      if (errno == EINTR) continue;
      return os_error();
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

base::Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // write may accept fewer bytes than asked. The rest goes out on the next turn, and EINTR just
    // retries.
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

base::Result<void> make_folder(const stdfs::path& resolved, bool recursive, std::uint32_t mode) {
  // Without recursive, only the last name is made, in its parent. An existing entry fails with
  // EEXIST.
  if (!recursive) {
    auto located = locate(resolved);
    if (!located) return std::unexpected(located.error());
    if (::mkdirat(located->folder.get(), located->name.c_str(), mode & 07777) != 0) return os_error();
    return {};
  }
  auto folder = folder_at(AT_FDCWD, "/");
  if (!folder) return os_error(folder.error());
  for (const std::string& name : path_segments(resolved)) {
    // EEXIST is passed over so that existing folders along the way are reused. folder_at below
    // still fails if that name is a file (ENOTDIR) or a link (ELOOP).
    if (::mkdirat(folder->get(), name.c_str(), mode & 07777) != 0 && errno != EEXIST) return os_error();
    auto next = folder_at(folder->get(), name);
    if (!next) return os_error(next.error());
    *folder = std::move(*next);
  }
  return {};
}

base::Result<void> remove_path(const stdfs::path& resolved, bool recursive) {
  auto located = locate(resolved);
  if (!located) return std::unexpected(located.error());
  const int folder = located->folder.get();
  const char* name = located->name.c_str();
  // A link to a folder is not a folder here, so it is unlinked as a link. A missing name fails in
  // unlinkat.
  if (!is_folder_at(folder, name)) {
    if (::unlinkat(folder, name, 0) != 0) return os_error();
    return {};
  }
  if (recursive) {
    // O_NOFOLLOW makes the open fail if the folder was swapped for a link after the check above.
    base::UniqueFd inner(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!inner.valid()) return os_error();
    if (auto emptied = empty_folder(inner.get()); !emptied) return emptied;
  }
  // Without recursive, a folder that still has entries fails here because it is not empty.
  if (::unlinkat(folder, name, AT_REMOVEDIR) != 0) return os_error();
  return {};
}

base::Result<void> rename_path(const stdfs::path& from, const stdfs::path& to) {
  // Both sides are located before anything changes. renameat acts on the names themselves, so a
  // link is moved, not its target.
  auto source = locate(from);
  if (!source) return std::unexpected(source.error());
  auto target = locate(to);
  if (!target) return std::unexpected(target.error());
  if (::renameat(source->folder.get(), source->name.c_str(), target->folder.get(), target->name.c_str()) != 0)
    return os_error();
  return {};
}

base::Result<void> copy_regular_file(const stdfs::path& from, const stdfs::path& to) {
  // The source is opened by name without following a link, then checked through its descriptor.
  // The type tested is therefore that of the file actually read.
  auto source = open_file(from, {.read = true});
  if (!source) return std::unexpected(source.error());
  struct stat source_status {};
  if (::fstat(source->get(), &source_status) != 0) return os_error();
  if (S_ISDIR(source_status.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(source_status.st_mode)) return base::error("the source is not a regular file");
  // No truncate flag here: the target's bytes stay in place until the identity check below has
  // passed.
  auto target = open_file(to, {.write = true, .create = true, .mode = source_status.st_mode & 07777});
  if (!target) return std::unexpected(target.error());
  struct stat target_status {};
  if (::fstat(target->get(), &target_status) != 0) return os_error();
  // The same device and inode means both paths name one file, for example through a hard link.
  // Truncating it would destroy the source.
  if (target_status.st_dev == source_status.st_dev && target_status.st_ino == source_status.st_ino)
    return base::error("the source and the destination are the same file");
  if (::ftruncate(target->get(), 0) != 0) return os_error();
  for (;;) {
    // A null offset makes sendfile advance the source's own file position. Each call moves at most
    // 1 GiB, and 0 means the source is used up.
    const ssize_t copied = ::sendfile(target->get(), source->get(), nullptr, 1 << 30);
    if (copied < 0) {
      if (errno == EINTR) continue;
      return os_error();
    }
    if (copied == 0) break;
  }
  // The mode passed at open applies only when the file is created, and is reduced by the umask.
  // The permission bits are therefore set again on every copy.
  if (::fchmod(target->get(), source_status.st_mode & 07777) != 0) return os_error();
  return {};
}

std::string binary_string(std::string_view bytes) {
  // Every byte of 0x80 or above needs two UTF-8 bytes, so counting the top bits gives the exact
  // output size up front.
  std::size_t high = 0;
  for (unsigned char c : bytes) high += c >> 7;
  std::string text;
  text.resize(bytes.size() + high);
  char* out = text.data();
  // Bytes below 0x80 pass through unchanged. 0xE9, for example, becomes 0xC3 0xA9: 0xC0 | 3, then
  // 0x80 | 0x29.
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

std::optional<std::string> bytes_of_binary_string(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      bytes.push_back(static_cast<char>(c));
      continue;
    }
    // Only the lead bytes 0xC2 and 0xC3 encode code points 0x80 to 0xFF. Any other lead byte, or a
    // lead byte at the very end, means a code point above 255 or broken UTF-8.
    if ((c != 0xC2 && c != 0xC3) || i + 1 == text.size()) return std::nullopt;
    const auto next = static_cast<unsigned char>(text[++i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    // The lead byte's low two bits become the byte's top two. For example, 0xC3 0xA9 gives (3 <<
    // 6) | 0x29 = 0xE9.
    bytes.push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3F)));
  }
  return bytes;
}

}  // namespace pane::plugins::fs
