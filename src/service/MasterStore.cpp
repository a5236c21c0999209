#include "service/MasterStore.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "qel/IQELCompiler4.h"
#include "qel/StringArray.h"

namespace qel::service {

namespace fs = std::filesystem;

namespace {

// A kept parse past the byte bound is dropped; the count bound keeps many tiny
// masters from filling the list.
constexpr std::size_t kMaxEntries = 64;

bool EndsWith(const std::string& text, const char* suffix) {
  const std::size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string Iso8601(const struct timespec& t) {
  struct tm parts {};
  const time_t seconds = t.tv_sec;
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The kernel resolves the name beneath the root itself, links included, and refuses
// (EXDEV) any step that would leave it: nothing outside is ever opened. ENOSYS on a
// kernel without openat2 (or a filter that hides it).
int OpenBeneathRoot(int rootFd, const std::string& name, int flags) {
  struct open_how how {};
  // openat2 refuses O_NOCTTY beside O_PATH.
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | ((flags & O_PATH) ? 0 : O_NOCTTY));
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(syscall(SYS_openat2, rootFd, name.c_str(), &how, sizeof how));
}

}  // namespace

bool UsableMasterName(const std::string& name) {
  if (name.empty() || name[0] == '/' || !EndsWith(name, ".qel")) return false;
  if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

struct MasterStore::File {
  int fd = -1;
  struct stat st {};
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd >= 0) ::close(fd);
  }
};

struct MasterStore::Entry {
  std::string name;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime {};

  // Held while the first request reads and parses; the others wait for its parse.
  std::mutex load;
  std::shared_ptr<const SharedMaster> master;
  std::shared_ptr<const std::vector<std::string>> features;
  std::string featuresError;

  bool Same(const struct stat& st) const {
    return dev == st.st_dev && ino == st.st_ino && size == st.st_size && mtime.tv_sec == st.st_mtim.tv_sec &&
           mtime.tv_nsec == st.st_mtim.tv_nsec;
  }
};

MasterStore::MasterStore(std::string root, std::size_t cacheBytes)
    : m_Root(std::move(root)), m_CacheBytes(cacheBytes) {}

MasterStore::~MasterStore() {
  if (m_RootFd >= 0) ::close(m_RootFd);
}

bool MasterStore::Open(std::string& error) {
  m_RootFd = ::open(m_Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_RootFd >= 0) return true;
  error = "cannot open the root '" + m_Root + "': " + std::strerror(errno);
  return false;
}

Lookup MasterStore::OpenBeneath(const std::string& name, File& file, std::string& error) const {
  if (!UsableMasterName(name)) {
    const bool escapes = !name.empty() && (name[0] == '/' || name == ".." || name.rfind("../", 0) == 0 ||
                                           name.find("/../") != std::string::npos || EndsWith(name, "/.."));
    error = escapes ? "'" + name + "' is outside the root" : "no master '" + name + "'";
    return escapes ? Lookup::Outside : Lookup::NotFound;
  }
  // O_NONBLOCK: a FIFO beneath the root must not hold the request; it is refused below.
  file.fd = OpenBeneathRoot(m_RootFd, name, O_RDONLY | O_NONBLOCK);
  if (file.fd < 0 && (errno == ENOSYS || errno == EPERM)) {
    // No openat2: resolve every link first and open only what resolves beneath the
    // root, refusing a last component that became a link meanwhile.
    char resolvedRoot[PATH_MAX], resolved[PATH_MAX];
    const std::string joined = m_Root + "/" + name;
    if (!::realpath(m_Root.c_str(), resolvedRoot)) return error = "the root cannot be resolved", Lookup::Failed;
    if (!::realpath(joined.c_str(), resolved)) {
      error = "no master '" + name + "'";
      return Lookup::NotFound;
    }
    const std::string inside = std::string(resolvedRoot) + "/";
    if (std::string(resolved).rfind(inside, 0) != 0) {
      error = "'" + name + "' is outside the root";
      return Lookup::Outside;
    }
    file.fd = ::open(resolved, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  }
  if (file.fd < 0) {
    const int cause = errno;
    if (cause == EXDEV) {
      error = "'" + name + "' is outside the root";
      return Lookup::Outside;
    }
    if (cause == ENOENT || cause == ENOTDIR || cause == ELOOP) {
      error = "no master '" + name + "'";
      return Lookup::NotFound;
    }
    error = "cannot open '" + name + "': " + std::strerror(cause);
    return Lookup::Failed;
  }
  if (::fstat(file.fd, &file.st) != 0) {
    error = "cannot read '" + name + "': " + std::strerror(errno);
    return Lookup::Failed;
  }
  if (!S_ISREG(file.st.st_mode)) {
    error = "no master '" + name + "' (not a regular file)";
    return Lookup::NotFound;
  }
  return Lookup::Found;
}

std::vector<MasterListing> MasterStore::List() const {
  std::vector<MasterListing> masters;
  const fs::path root(m_Root);
  std::error_code ec;
  // Links to folders are not followed, so the walk stays beneath the root.
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code statusError;
    const fs::file_status status = entry.symlink_status(statusError);
    if (statusError || fs::is_directory(status)) continue;
    const std::string name = entry.path().lexically_relative(root).generic_string();
    if (!UsableMasterName(name)) continue;
    // A link is listed only when the kernel resolves it beneath the root; O_PATH
    // opens nothing for reading.
    const int fd = OpenBeneathRoot(m_RootFd, name, O_PATH);
    if (fd < 0) continue;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) continue;
    masters.push_back(MasterListing{name, static_cast<std::uint64_t>(st.st_size), Iso8601(st.st_mtim)});
  }
  std::sort(masters.begin(), masters.end(),
            [](const MasterListing& a, const MasterListing& b) { return a.name < b.name; });
  return masters;
}

std::shared_ptr<MasterStore::Entry> MasterStore::Cached(const std::string& name, const File& file) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  for (auto it = m_Entries.begin(); it != m_Entries.end(); ++it) {
    if ((*it)->name != name) continue;
    if ((*it)->Same(file.st)) {
      m_Entries.splice(m_Entries.begin(), m_Entries, it);
      return m_Entries.front();
    }
    // An edited file: its old parse stays with the compiles that hold it.
    m_Entries.erase(it);
    break;
  }
  auto entry = std::make_shared<Entry>();
  entry->name = name;
  entry->dev = file.st.st_dev;
  entry->ino = file.st.st_ino;
  entry->size = file.st.st_size;
  entry->mtime = file.st.st_mtim;
  m_Entries.push_front(entry);
  std::size_t bytes = 0, count = 0;
  for (auto it = m_Entries.begin(); it != m_Entries.end();) {
    bytes += static_cast<std::size_t>((*it)->size);
    ++count;
    // The newest entry stays even when it alone is over the bound.
    if (it != m_Entries.begin() && (bytes > m_CacheBytes || count > kMaxEntries)) it = m_Entries.erase(it);
    else ++it;
  }
  return entry;
}

namespace {

bool ReadAll(int fd, std::string& bytes, std::string& error) {
  bytes.clear();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

OpenedMaster MasterStore::Get(const std::string& name) {
  OpenedMaster opened;
  File file;
  opened.lookup = OpenBeneath(name, file, opened.error);
  if (opened.lookup != Lookup::Found) return opened;
  opened.path = (fs::path(m_Root) / name).lexically_normal().string();
  std::shared_ptr<Entry> entry = Cached(name, file);
  std::lock_guard<std::mutex> lock(entry->load);
  if (!entry->master) {
    std::string bytes, error;
    if (!ReadAll(file.fd, bytes, error)) {
      opened.lookup = Lookup::Failed;
      opened.error = "cannot read '" + name + "': " + error;
      return opened;
    }
    // Read through the descriptor that was opened beneath the root, and named as
    // the command line names the file, so the program's header is the same.
    entry->master = SharedMaster::FromBuffer(opened.path, bytes.data(), bytes.size());
    if (!entry->master) {
      opened.lookup = Lookup::Failed;
      opened.error = "out of memory";
      return opened;
    }
  }
  opened.master = entry->master;
  opened.features = entry->features;
  return opened;
}

OpenedMaster MasterStore::Features(const std::string& name) {
  OpenedMaster opened = Get(name);
  if (opened.lookup != Lookup::Found) return opened;
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (const auto& e : m_Entries)
      if (e->name == name && e->master == opened.master) entry = e;
  }
  std::shared_ptr<const std::vector<std::string>> features = entry ? entry->features : nullptr;
  std::string error;
  if (!features) {
    // A session lists the catalogue, as `qelc features` does after loading the file.
    std::unique_ptr<IQELCompiler4> compiler = CreateQELCompiler();
    StringArray codes;
    HRESULT result = compiler ? LoadSharedMaster(*compiler, *opened.master) : E_OUTOFMEMORY;
    if (result == S_OK) result = compiler->GetFeatureList(codes);
    if (result == S_OK) {
      features = std::make_shared<const std::vector<std::string>>(codes.Items());
    } else {
      error = opened.master->Loaded() ? "the feature catalogue cannot be read" : opened.master->Error();
    }
    if (entry && features) {
      std::lock_guard<std::mutex> lock(entry->load);
      entry->features = features;
    }
  }
  if (!features) {
    opened.lookup = Lookup::Failed;
    opened.error = error;
    return opened;
  }
  opened.features = features;
  return opened;
}

OpenedMaster MasterStore::ReadBytes(const std::string& name) {
  OpenedMaster opened;
  File file;
  opened.lookup = OpenBeneath(name, file, opened.error);
  if (opened.lookup != Lookup::Found) return opened;
  opened.path = (fs::path(m_Root) / name).lexically_normal().string();
  std::string error;
  if (!ReadAll(file.fd, opened.bytes, error)) {
    opened.lookup = Lookup::Failed;
    opened.error = "cannot read '" + name + "': " + error;
  }
  return opened;
}

std::size_t MasterStore::CachedEntries() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Entries.size();
}

}  // namespace qel::service
