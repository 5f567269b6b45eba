#include "rustdesk/config.h"

#include "rustdesk/locations.h"
#include "sys/files/replace.h"
#include "rustdesk/state_dir.h"
#include "sys/files/fs.h"

namespace tervan::rustdesk {

namespace {

// Our own file goes only where nothing is, or a regular file is: replacing a link
// would lose the user's link, and writing through it their file elsewhere.
Error placeable(const std::string& path) {
  auto fi = sys::Lstat(path);
  if (!fi) return fi.error().Is(sys::ErrNotExist) ? Error{} : fi.error();
  if (!fi->IsFile()) return Error::New(path + ": non è un file regolare");
  return {};
}

}  // namespace

std::string OptionsTOML(std::string_view relay, std::string_view key) {
  std::string r(relay), k(key);
  return "rendezvous_server = '" + r + "'\n" +
         "nat_type = 1\n"
         "[options]\n"
         "custom-rendezvous-server = '" + r + "'\n" +
         "relay-server = '" + r + "'\n" +
         "key = '" + k + "'\n" +
         "direct-server = 'N'\n"
         "enable-lan-discovery = 'N'\n"
         "approve-mode = 'password'\n"
         "verification-method = 'use-permanent-password'\n"
         "allow-remote-config-modification = 'N'\n"
         "enable-check-update = 'N'\n"
         "allow-auto-update = 'N'\n"
         "enable-tunnel = 'N'\n"
         "enable-remote-restart = 'N'\n"
         "enable-terminal = 'N'\n";
}

std::string SecretsTOML(std::string_view password) { return "password = '" + std::string(password) + "'\n"; }

Error writeConfig(const std::string& dir, std::string_view relay, std::string_view key, std::string_view password) {
  // The user's own folder keeps its mode and attributes; one we make is private.
  auto top = sys::Lstat(dir);
  if (!top) {
    if (!top.error().Is(sys::ErrNotExist)) return top.error();
    if (Error e = mkPrivate(dir)) return e;
  } else if (!top->IsDir()) {
    return Error::New(dir + ": non è una cartella");
  }
  std::string options = sys::Join({dir, kOptionsFile});
  std::string secrets = sys::Join({dir, kSecretsFile});
  // Both are checked before either is written, so a refusal changes nothing.
  if (Error e = placeable(options)) return e;
  if (Error e = placeable(secrets)) return e;
  // The options go first: they mark the folder as holding our configuration, so
  // recovery puts it back from the moment anything of ours is in it.
  const std::pair<std::string, std::string> files[] = {{options, OptionsTOML(relay, key)},
                                                       {secrets, SecretsTOML(password)}};
  for (const auto& [path, data] : files) {
    auto tmp = sys::TempBeside(path);
    if (!tmp) return tmp.error();
    if (Error e = sys::ReplaceFile(path, data, 0600, *tmp)) return e;
  }
  return {};
}

}  // namespace tervan::rustdesk
