/*
 * Builds the platform-neutral file operations on the native ones: retries on held files, error
 * building, recursive making, removing and walking, whole-file reads and writes, and lexical path
 * work. The recursive operations take an entry's kind from Lstat before descending, so a link is
 * handled as an entry and not entered. Errors wrap kinds such as ErrNotExist and ErrHeld, and the
 * control flow here tests them with Is. The thread-local heldWaitsEnd links HeldWaitsEndWith,
 * which sets it, to WhileHeld, which reads it.
 */
#include "sys/files/fs.h"

#include <algorithm>

#include "base/clock.h"
#include "sys/files/fs_internal.h"

namespace tervan::sys {

const Error ErrNotExist = Error::New("file does not exist");
const Error ErrExist = Error::New("file already exists");
const Error ErrSkipDir = Error::New("skip this directory");
const Error ErrHeld = Error::New("file held by another program");

namespace {
// Borrowed, not owned: the context must outlive the HeldWaitsEndWith that set it. Null lets a wait
// run to its deadline.
thread_local const Context* heldWaitsEnd = nullptr;

struct systemCode final : ErrorPayload {
  explicit systemCode(uint32_t c) : code(c) {}
  uint32_t code;
};
}  // namespace

uint32_t SystemCode(const Error& err) {
  const auto* c = err.As<systemCode>();
  return c ? c->code : 0;
}

// Nested guards form a stack through prev_: only the innermost context ends waits. They must be
// destroyed in reverse order, on the thread that made them.
HeldWaitsEndWith::HeldWaitsEndWith(const Context& ctx) : prev_(std::exchange(heldWaitsEnd, &ctx)) {}
HeldWaitsEndWith::~HeldWaitsEndWith() { heldWaitsEnd = prev_; }

namespace fsimpl {

// The attempt runs at least once and perhaps many times, so it must be repeatable. Pauses go 10,
// 20, 40, 80, 160, then 250 ms; the last is cut to the time left, which gives one more try at
// about the deadline.
Error WhileHeld(const std::function<Error()>& attempt) {
  // Real time: the other program's hold is real too.
  const Clock& clock = Clock::Real();
  const MonoTime deadline = clock.Mono() + kHeldWait;
  Duration pause = std::chrono::milliseconds(10);
  for (;;) {
    Error err = attempt();
    if (!err || !err.Is(ErrHeld)) return err;
    Duration left = deadline - clock.Mono();
    if (left <= Duration::zero()) return err;
    Timer t = clock.After(std::min(pause, left));
    if (heldWaitsEnd) {
      // Index 1 is the context's event. The caller then gets the held-file error of the last
      // attempt, not one about the context ending.
      if (WaitAny({t.event(), heldWaitsEnd->Done()}) == 1) return err;
    } else {
      t.event().Wait();
    }
    pause = std::min<Duration>(pause * 2, std::chrono::milliseconds(250));
  }
}

Error PathError(std::string_view op, std::string_view path, std::string_view reason, const Error& kind,
                uint32_t code) {
  std::string text = std::string(op) + " " + std::string(path) + ": " + std::string(reason);
  std::vector<Error> wrapped;
  if (kind) wrapped.push_back(kind);
  // Not make_shared: one more of its control blocks can break the release exe's static
  // link (see the window host's alive_).
  std::shared_ptr<const ErrorPayload> payload;
  // Code 0 leaves the payload null, which SystemCode reports as 0 again.
  if (code) payload.reset(new systemCode(code));
  return Error::Wrap(std::move(text), std::move(wrapped), std::move(payload));
}

Error NotDir(std::string_view op, std::string_view path) { return PathError(op, path, "not a directory"); }

// Only name surrogates (symbolic links, junctions and their kin) point elsewhere; a
// compressed, deduplicated or cloud file carries a reparse point and is a file. A tag
// that cannot be told (0) counts as a link's: never followed, never written through.
FileKind KindOf(uint32_t attrs, uint32_t tag) {
  constexpr uint32_t kDirectory = 0x10, kDevice = 0x40, kReparsePoint = 0x400;
  constexpr uint32_t kNameSurrogate = 0x20000000;  // IsReparseTagNameSurrogate
  // Tested before the directory bit because a link to a folder can carry both: attrs 0x410 with
  // tag 0 is a Link, while with a nonzero tag lacking the surrogate bit it is a Dir.
  if ((attrs & kReparsePoint) && (tag == 0 || (tag & kNameSurrogate))) return FileKind::Link;
  if (attrs & kDirectory) return FileKind::Dir;
  if (attrs & kDevice) return FileKind::Other;
  return FileKind::File;
}

}  // namespace fsimpl

using fsimpl::VolumeLen;

Error MkdirAll(const std::string& path, uint32_t mode) {
  int st = fsimpl::StatDir(path);
  if (st == 1) return {};
  if (st == 0) return fsimpl::NotDir("mkdir", path);
  size_t i = path.size();
  while (i > 0 && IsSeparator(path[i - 1])) --i;
  size_t j = i;
  while (j > 0 && !IsSeparator(path[j - 1])) --j;
  // j is just past the separator before the last element. For "/a/b/" it is 3, so the parent is
  // "/a"; for "/a" it is 1 and for "a" 0, where no parent needs making.
  if (j > 1) {
    std::string parent = path.substr(0, j - 1);
    if (parent.size() == VolumeLen(parent)) parent += kSeparator;  // "C:" means the current folder
    if (Error e = MkdirAll(parent, mode)) return e;
  }
  if (Error e = Mkdir(path, mode)) {
    // Made meanwhile by someone else is as good as made here.
    auto fi = Lstat(path);
    if (fi && fi->IsDir()) return {};
    return e;
  }
  return {};
}

// An entry that vanishes at any step counts as removed, so someone else deleting the same tree
// does not make this fail.
Error RemoveAll(const std::string& path) {
  auto fi = Lstat(path);
  if (!fi) return fi.error().Is(ErrNotExist) ? Error{} : fi.error();
  if (!fi->IsDir()) {
    Error e = Remove(path);
    return e.Is(ErrNotExist) ? Error{} : e;
  }
  Listing l = ReadDir(path);
  for (const auto& entry : l.entries)
    if (Error e = RemoveAll(Join({path, entry.name}))) return e;
  // What could be listed is already gone by now; a partial listing still stops here, before the
  // folder itself is tried.
  if (l.err && !l.err.Is(ErrNotExist)) return l.err;
  Error e = Remove(path);
  return e.Is(ErrNotExist) ? Error{} : e;
}

namespace {

Error walk(const std::string& path, const std::string& rel, const FileInfo& info,
           const std::function<Error(const WalkItem&)>& visit) {
  const Error none;
  if (!info.IsDir()) return visit({path, rel, &info, none});
  // Read before the visit so that the visitor learns of a read error in the same call. Entries the
  // visitor itself adds to this folder are therefore not in the list.
  Listing l = ReadDir(path);
  Error e = visit({path, rel, &info, l.err});
  // After a read error the contents are left out even if the visitor returns no error; the walk
  // then goes on with the next sibling.
  if (l.err || e) return e;
  for (const auto& entry : l.entries) {
    std::string child = Join({path, entry.name});
    std::string childRel = rel == "." ? entry.name : rel + kSeparator + entry.name;
    auto fi = Lstat(child);
    if (!fi) {
      Error ve = visit({child, childRel, nullptr, fi.error()});
      if (ve && !ve.Is(ErrSkipDir)) return ve;
      continue;
    }
    Error we = walk(child, childRel, *fi, visit);
    // ErrSkipDir from a folder is absorbed here. From a file it leaves this loop, and the caller
    // one level up absorbs it as this folder's own, which skips the remaining siblings.
    if (we && (!fi->IsDir() || !we.Is(ErrSkipDir))) return we;
  }
  return {};
}

}  // namespace

Error Walk(const std::string& root, const std::function<Error(const WalkItem&)>& visit) {
  const std::string rel = ".";
  auto fi = Lstat(root);
  Error e = fi ? walk(root, rel, *fi, visit) : visit({root, rel, nullptr, fi.error()});
  return e.Is(ErrSkipDir) ? Error{} : e;
}

Result<std::string> ReadFile(const std::string& path) {
  auto f = File::Open(path);
  if (!f) return Fail(f.error());
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    auto n = f->Read(buf, sizeof buf);
    if (!n) return Fail(n.error());
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

Error WriteFile(const std::string& path, std::string_view data, uint32_t mode) {
  auto f = File::Create(path, mode);
  if (!f) return f.error();
  // Sync is skipped after a failed write, but Close runs either way; the earliest error is the one
  // returned.
  Error e = f->Write(data);
  if (!e) e = f->Sync();
  Error c = f->Close();
  return e ? e : c;
}

File::File(File&& o) noexcept : path_(std::move(o.path_)), h_(std::exchange(o.h_, -1)) {}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    // The old handle must be closed before h_ is overwritten, or it would leak.
    Reset();
    path_ = std::move(o.path_);
    h_ = std::exchange(o.h_, -1);
  }
  return *this;
}

File::~File() { Reset(); }

void File::Reset() {
  // A destructor has no one to tell; callers that care call Close themselves.
  (void)Close();
}

bool File::IsOpen() const { return h_ != -1; }

// Paths, after Go's path/filepath.

bool IsAbs(std::string_view path) {
  size_t l = VolumeLen(path);
  if (kSeparator == '/') return !path.empty() && path[0] == '/';
  // On Windows "\foo" still depends on the current drive. "C:foo" is refused at the end, since no
  // separator follows its volume.
  if (l == 0) return false;
  if (l > 2) return true;  // UNC
  path.remove_prefix(l);
  return !path.empty() && IsSeparator(path[0]);
}

// One pass reads path at r and builds out; dotdot is the length of out that a ".." may not cut
// into. For "a/../../b", "a" is added and cut again, the second ".." is kept and moves dotdot to
// 2, and the result is "../b".
std::string Clean(std::string_view original) {
  size_t volLen = VolumeLen(original);
  std::string vol(original.substr(0, volLen));
  for (char& c : vol)
    if (IsSeparator(c)) c = kSeparator;
  std::string_view path = original.substr(volLen);
  if (path.empty()) {
    if (volLen > 1 && IsSeparator(original[0]) && IsSeparator(original[1])) return vol;
    return vol + ".";
  }
  bool rooted = IsSeparator(path[0]);
  size_t n = path.size();
  std::string out;
  size_t r = 0, dotdot = 0;
  if (rooted) {
    out += kSeparator;
    // The root separator lies below the mark, so "/.." stays "/".
    r = dotdot = 1;
  }
  while (r < n) {
    if (IsSeparator(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || IsSeparator(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || IsSeparator(path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && !IsSeparator(out[w])) --w;
        // Drops the last element with its separator: "a/b" becomes "a".
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += kSeparator;
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += kSeparator;
      for (; r < n && !IsSeparator(path[r]); ++r) out += path[r];
    }
  }
  if (out.empty()) out = ".";
  return vol + out;
}

std::string Join(std::initializer_list<std::string_view> elems) {
  std::string joined;
  bool any = false;
  for (auto e : elems) {
    if (e.empty()) continue;
    if (any) joined += kSeparator;
    joined += e;
    any = true;
  }
  // With nothing but empty elements the result is empty, not the "." that Clean would give.
  return any ? Clean(joined) : std::string();
}

std::string Dir(std::string_view path) {
  size_t vol = VolumeLen(path);
  size_t i = path.size();
  while (i > vol && !IsSeparator(path[i - 1])) --i;
  // A trailing separator ends the folder part: "a/b/" gives "a/b", while "a/b" gives "a" and "a"
  // gives ".".
  std::string dir = Clean(path.substr(vol, i - vol));
  if (dir == "." && vol > 2) return std::string(path.substr(0, vol));
  return std::string(path.substr(0, vol)) + dir;
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  path.remove_prefix(VolumeLen(path));
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  // Only separators, or a volume alone, were given.
  if (path.empty()) return std::string(1, kSeparator);
  return std::string(path);
}

// Skips the elements both cleaned paths share, then climbs out of what is left of the base. From
// "/a/b/c" to "/a/d", b0 and t0 stop at 3; "b/c" has one separator, hence two "..", and the result
// is "../../d".
Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  auto cannot = [&] {
    return Fail(Error::New("Rel: can't make " + std::string(targpath) + " relative to " + std::string(basepath)));
  };
  std::string baseVol(basepath.substr(0, VolumeLen(basepath)));
  std::string targVol(targpath.substr(0, VolumeLen(targpath)));
  std::string baseC = Clean(basepath), targC = Clean(targpath);
  if (fsimpl::SameElem(baseC, targC)) return std::string(".");
  std::string_view base = std::string_view(baseC).substr(baseVol.size());
  std::string_view targ = std::string_view(targC).substr(targVol.size());
  const std::string sep(1, kSeparator);
  // As an empty base, "." has no elements to climb out of, so the target "a/b" comes back
  // unchanged.
  if (base == ".") base = {};
  else if (base.empty() && baseVol.size() > 2) base = sep;
  bool baseSlashed = !base.empty() && base[0] == kSeparator;
  bool targSlashed = !targ.empty() && targ[0] == kSeparator;
  if (baseSlashed != targSlashed || !fsimpl::SameElem(baseVol, targVol)) return cannot();
  size_t bl = base.size(), tl = targ.size(), b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != kSeparator) ++bi;
    while (ti < tl && targ[ti] != kSeparator) ++ti;
    if (!fsimpl::SameElem(targ.substr(t0, ti - t0), base.substr(b0, bi - b0))) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
    if (b0 >= bl && t0 >= tl) break;
  }
  // Climbing back out of a ".." would need the name of a folder that the text does not give.
  if (base.substr(b0, bi - b0) == "..") return cannot();
  if (b0 != bl) {
    size_t seps = std::count(base.begin() + b0, base.end(), kSeparator);
    std::string out = "..";
    for (size_t i = 0; i < seps; ++i) out += sep + "..";
    if (t0 != tl) out += sep + std::string(targ.substr(t0));
    return out;
  }
  return std::string(targ.substr(t0));
}

// If Abs fails, the cleaned path is used instead. When only "/a" exists, "/a/x/y" moves "y" and
// then "x" into tail, and the resolved "/a" is joined with "x/y".
std::string ComparablePath(std::string_view path) {
  auto abs = Abs(path);
  std::string head = abs ? *abs : Clean(path), tail;
  // The longest part that exists is resolved; a missing tail stays as written.
  for (;;) {
    if (auto resolved = fsimpl::ResolveExisting(head)) return fsimpl::FoldCase(Join({*resolved, tail}));
    std::string parent = Dir(head);
    // Dir of a root is the root itself; without this exit the loop would not end when nothing
    // resolves.
    if (parent == head) return fsimpl::FoldCase(Join({head, tail}));
    tail = Join({Base(head), tail});
    head = parent;
  }
}

}  // namespace tervan::sys
