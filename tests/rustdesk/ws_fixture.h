#pragma once
// Real directories, environment variables and links for the workspace, guard and
// download tests, on both builds (natively and under Wine).
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace tervan::wstest {

// A fresh directory under the system's temporary directory, removed with all it
// holds when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() joined with a relative path written with '/'.
  std::string operator/(std::string_view rel) const;

 private:
  std::string path_;
};

// Sets (or, with unset, removes) a variable of this process for the object's life.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value, bool unset = false);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// A symbolic link at `link` to the absolute path `target`. Under Wine, whose own
// CreateSymbolicLinkW makes nothing, it is made from the Linux side, where Windows
// programs see it as a reparse point.
Error MakeSymlink(const std::string& target, const std::string& link);
bool UnderWine();
// Wine 8 shows a Linux link to a directory as a reparse point, but a link to a file
// as the file itself, and its DeleteFile and RemoveDirectory act on a link's target.
// Tests keep to links to directories there, and never have one deleted.
inline bool FileLinksAndLinkDeletion() { return !UnderWine(); }
// Removes a test tree; under Wine from the Linux side, so that links in it go, not
// their targets.
Error RemoveTree(const std::string& path);

// Holds a file as another program would, for `d` or until the object goes. Windows:
// open with no sharing (with `shareDelete`, only delete sharing, as scanners do, so
// that a delete only marks it pending). Natively: made immutable (chattr +i), which
// needs CAP_LINUX_IMMUTABLE; Start fails without it.
class Hold {
 public:
  static Result<std::unique_ptr<Hold>> Start(const std::string& path, Duration d, bool shareDelete = false);
  virtual ~Hold() = default;
};

// Platform parts of ScopedEnv.
void SetEnvVar(const std::string& name, const std::string& value);
void UnsetEnvVar(const std::string& name);

// Everything a user would notice about a tree, by path relative to dir: kinds,
// permission bits, and for files their bytes and modification times (on Windows also
// their hidden and system attributes and creation times).
std::map<std::string, std::string> Describe(const std::string& dir);

// Writes a file, failing the test on error.
void Put(const std::string& path, std::string_view data);

}  // namespace tervan::wstest
