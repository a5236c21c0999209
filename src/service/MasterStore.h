// The master programs a service offers: the .qel files beneath one root directory.
// A name is opened only beneath the root (no "..", no absolute path, no link that
// leads out), and each version of a file is parsed once and shared read-only by
// every compile that asks for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qel/SharedMaster.h"

namespace qel::service {

// How a request for a master by name ends.
enum class Lookup {
  Found,
  NotFound,  // no such file, a directory, a FIFO, or a name that is no .qel file
  Outside,   // the name or a link on its way leads out of the root: never opened
  Failed,    // the file is there but cannot be read
};

struct MasterListing {
  std::string name;  // relative to the root, '/' between folders
  std::uint64_t size = 0;
  std::string modified;  // UTC, "2027-01-03T18:58:24Z"
};

// One master as a request gets it: the parse to copy, the path the command line
// would name it by, and the file's own bytes when they were asked for.
struct OpenedMaster {
  Lookup lookup = Lookup::NotFound;
  std::string error;  // why, for anything but Found
  std::string path;   // absolute, as `qelc compile ROOT/NAME` writes it into the program
  std::shared_ptr<const SharedMaster> master;
  std::shared_ptr<const std::vector<std::string>> features;  // set by Features()
  std::string bytes;  // only from ReadBytes()
};

class MasterStore {
 public:
  // `cacheBytes` bounds the sizes of the files whose parses are kept; the masters a
  // running compile holds stay alive until it ends, whatever the bound.
  MasterStore(std::string root, std::size_t cacheBytes);
  ~MasterStore();
  MasterStore(const MasterStore&) = delete;
  MasterStore& operator=(const MasterStore&) = delete;

  // Opens the root directory; false with the reason when it is no directory.
  bool Open(std::string& error);
  const std::string& Root() const { return m_Root; }

  // The .qel files beneath the root, sorted by name. Links are listed only when they
  // stay beneath the root; folders reached through a link are not entered.
  std::vector<MasterListing> List() const;

  // The parsed master of that name, from the cache while the file keeps its size,
  // modification time and inode; read and parsed again otherwise.
  OpenedMaster Get(const std::string& name);
  // Get, and the feature codes of its catalogue in the order `qelc features` lists
  // them (kept with the parse).
  OpenedMaster Features(const std::string& name);
  // The file's bytes, read beneath the root as Get reads them; not cached.
  OpenedMaster ReadBytes(const std::string& name);

  // What the cache holds now, for the tests of its bound.
  std::size_t CachedEntries() const;

 private:
  struct Entry;
  struct File;
  service::Lookup OpenBeneath(const std::string& name, File& file, std::string& error) const;
  std::shared_ptr<Entry> Cached(const std::string& name, const File& file);

  std::string m_Root;  // absolute, as the command line writes a path
  int m_RootFd = -1;
  std::size_t m_CacheBytes;
  mutable std::mutex m_Mutex;
  std::list<std::shared_ptr<Entry>> m_Entries;  // most recently used first
};

// True when `name` is one the store could serve: relative, no "." or ".." parts,
// no empty part, no NUL or backslash, ending in ".qel". Checked before anything is
// opened.
bool UsableMasterName(const std::string& name);

}  // namespace qel::service
