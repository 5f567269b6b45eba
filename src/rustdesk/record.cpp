#include "rustdesk/record.h"

#include <algorithm>
#include <iterator>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/rfc3339.h"
#include "sys/files/replace.h"
#include "rustdesk/state_dir.h"
#include "sys/files/fs.h"

namespace tervan::rustdesk {

namespace {

constexpr configStage kStages[] = {configStage::written, configStage::restoring, configStage::restored};

std::string_view stageName(configStage s) {
  switch (s) {
    case configStage::written: return "written";
    case configStage::restoring: return "restoring";
    case configStage::restored: return "restored";
    case configStage::none: break;
  }
  return "";
}

std::string encode(const breadcrumb& b, bool digests) {
  json::Object o;
  o.Str("run_dir", b.RunDir);
  if (!b.Relay.empty()) o.Str("relay", b.Relay);
  if (!b.Guards.empty()) {
    std::string list = "[";
    for (const auto& g : b.Guards) {
      if (list.size() > 1) list += ',';
      json::Object go;
      go.Str("dir", g.Dir).Str("backup", g.Backup).Bool("existed", g.Existed);
      if (digests) {
        json::Object files;
        for (const auto& [rel, sum] : g.Digests) files.Str(rel, sum);
        go.Raw("files", files.Done()).Str("kept", g.KeptDigest);
      }
      list += go.Done();
    }
    o.Raw("guards", list + "]");
  }
  if (!b.Scratch.empty()) {
    std::string list = "[";
    for (const auto& s : b.Scratch) {
      if (list.size() > 1) list += ',';
      json::Object so;
      so.Str("dir", s.Dir).Bool("existed", s.Existed);
      if (!s.ID.empty()) so.Str("id", s.ID);
      if (!s.Listing.empty()) so.Str("listing", s.Listing);
      list += so.Done();
    }
    o.Raw("scratch", list + "]");
  }
  if (!b.KillDirs.empty()) o.Strs("kill_dirs", b.KillDirs);
  if (b.Stage != configStage::none) o.Str("stage", stageName(b.Stage));
  o.Str("created", FormatRFC3339NanoUTC(b.Created));
  if (digests) o.Raw("seq", std::to_string(b.Seq));
  return o.Done();
}

}  // namespace

std::string encodeBreadcrumb(const breadcrumb& b) { return encode(b, false); }
std::string encodeManifest(const breadcrumb& b) { return encode(b, true); }

namespace {

using nlohmann::json;

Error badKey(std::string_view key) { return Error::New("session.json: valore non valido per \"" + std::string(key) + "\""); }

// Go's decoder semantics: an absent key or null leaves the field as it is.
bool getString(const json& o, const char* key, std::string& out, Error& err) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_string()) {
    err = badKey(key);
    return false;
  }
  out = it->get<std::string>();
  return true;
}

bool getBool(const json& o, const char* key, bool& out, Error& err) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_boolean()) {
    err = badKey(key);
    return false;
  }
  out = it->get<bool>();
  return true;
}

// Calls each(element) for every element of the array at key; null elements are skipped.
template <class F>
bool eachOf(const json& o, const char* key, Error& err, F each) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return true;
  if (!it->is_array()) {
    err = badKey(key);
    return false;
  }
  for (const auto& el : *it)
    if (!el.is_null() && !each(el)) return false;
  return true;
}

// The manifest's digests of one guard's copy: "files" (relative path to SHA-256) and
// "kept", both required.
bool getDigests(const json& el, guard& g, Error& err) {
  const auto files = el.find("files");
  const auto kept = el.find("kept");
  if (files == el.end() || !files->is_object() || kept == el.end() || !kept->is_string())
    return (err = badKey("guards"), false);
  for (const auto& [rel, sum] : files->items()) {
    if (!sum.is_string()) return (err = badKey("guards"), false);
    g.Digests[rel] = sum.get<std::string>();
  }
  g.KeptDigest = kept->get<std::string>();
  return true;
}

Result<SysTime> parseCreated(std::string_view s) {
  // SysTime holds the years 1678 to 2261. Earlier ones (the zero time of other
  // writers is year 1) count as the zero time; they are checked for form on a copy
  // with a year in range, so the conversion never overflows.
  int year = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return Fail(badKey("created"));
    year = year * 10 + (s[i] - '0');
  }
  if (year > 2261) return Fail(badKey("created"));
  if (year < 1970) {
    if (!ParseRFC3339("2000" + std::string(s.substr(4)))) return Fail(badKey("created"));
    return SysTime{};
  }
  auto t = ParseRFC3339(s);
  if (!t) return Fail(t.error());
  return t->t;
}

Result<breadcrumb> decode(std::string_view data, bool digests) {
  json o = json::parse(data.begin(), data.end(), nullptr, false);
  if (o.is_discarded() || !o.is_object()) return Fail(Error::New("session.json: non è un oggetto JSON"));
  breadcrumb b;
  Error err;
  bool ok = getString(o, "run_dir", b.RunDir, err) && getString(o, "relay", b.Relay, err) &&
            eachOf(o, "guards", err,
                   [&](const json& el) {
                     if (!el.is_object()) return (err = badKey("guards"), false);
                     guard g;
                     bool good = getString(el, "dir", g.Dir, err) && getString(el, "backup", g.Backup, err) &&
                                 getBool(el, "existed", g.Existed, err) && (!digests || getDigests(el, g, err));
                     if (good) b.Guards.push_back(std::move(g));
                     return good;
                   }) &&
            eachOf(o, "scratch", err,
                   [&](const json& el) {
                     if (!el.is_object()) return (err = badKey("scratch"), false);
                     scratchDir s;
                     bool good = getString(el, "dir", s.Dir, err) && getBool(el, "existed", s.Existed, err) &&
                                 getString(el, "id", s.ID, err) && getString(el, "listing", s.Listing, err);
                     if (good) b.Scratch.push_back(std::move(s));
                     return good;
                   }) &&
            eachOf(o, "kill_dirs", err, [&](const json& el) {
              if (!el.is_string()) return (err = badKey("kill_dirs"), false);
              b.KillDirs.push_back(el.get<std::string>());
              return true;
            });
  if (!ok) return Fail(err);
  std::string stage;
  if (!getString(o, "stage", stage, err)) return Fail(err);
  if (!stage.empty()) {
    auto known = std::find_if(std::begin(kStages), std::end(kStages), [&](auto s) { return stageName(s) == stage; });
    if (known == std::end(kStages)) return Fail(badKey("stage"));
    b.Stage = *known;
  }
  if (digests)
    if (auto seq = o.find("seq"); seq != o.end() && !seq->is_null()) {
      if (!seq->is_number_unsigned()) return Fail(badKey("seq"));
      b.Seq = seq->get<uint64_t>();
    }
  std::string created;
  if (!getString(o, "created", created, err)) return Fail(err);
  if (!created.empty()) {
    auto t = parseCreated(created);
    if (!t) return Fail(t.error());
    b.Created = *t;
  }
  return b;
}

// One reader for both forms, so that they cannot drift apart.
Result<breadcrumb> decodeRecord(std::string_view data, bool digests) {
  try {
    return decode(data, digests);
  } catch (const std::exception& e) {
    // The checks above leave nothing to throw; this keeps a library surprise from escaping.
    return Fail(Error::New(std::string("session.json: ") + e.what()));
  }
}

}  // namespace

Result<breadcrumb> decodeBreadcrumb(std::string_view data) { return decodeRecord(data, false); }

Error writeBreadcrumb(const std::string& stateDir, const breadcrumb& b) {
  return sys::ReplaceFile(sys::Join({stateDir, kBreadcrumbName}), encodeBreadcrumb(b), 0600);
}

Result<breadcrumb> readBreadcrumb(const std::string& stateDir) {
  auto data = sys::ReadFile(sys::Join({stateDir, kBreadcrumbName}));
  if (!data) return Fail(data.error());
  return decodeBreadcrumb(*data);
}

bool recordLeft(const std::string& stateDir) {
  auto fi = sys::Lstat(sys::Join({stateDir, kBreadcrumbName}));
  return fi || !fi.error().Is(sys::ErrNotExist);
}

Error removeBreadcrumb(const std::string& stateDir) {
  Error err = sys::Remove(sys::Join({stateDir, kBreadcrumbName}));
  return err.Is(sys::ErrNotExist) ? Error{} : err;
}

Result<breadcrumb> decodeManifest(std::string_view data) {
  auto b = decodeRecord(data, true);
  if (!b || b->RunDir.empty()) return Fail(Error::New("manifest danneggiato"));
  return b;
}

Error writeManifest(const breadcrumb& b) {
  breadcrumb m = b;
  m.Seq = 1;
  for (const auto& run : runDirs(sys::Dir(b.RunDir)))
    if (sys::Base(run) != sys::Base(b.RunDir))
      if (auto other = readManifest(run); other && other->Seq >= m.Seq) m.Seq = other->Seq + 1;
  return sys::ReplaceFile(sys::Join({b.RunDir, kManifestName}), encodeManifest(m), 0600);
}

Result<breadcrumb> readManifest(const std::string& runDir) {
  const std::string path = sys::Join({runDir, kManifestName});
  auto data = sys::ReadFile(path);
  if (!data) return Fail(data.error());
  auto m = decodeManifest(*data);
  if (!m) return Fail(Error::New(path + ": " + m.error().text()));
  return m;
}

}  // namespace tervan::rustdesk
