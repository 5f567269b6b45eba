#!/usr/bin/env bash
# Restores the WebView2 SDK (NuGet package Microsoft.Web.WebView2, pinned below) into a
# build tree with dotnet, checks the x64 loader against its pinned SHA-256 and adds the
# one header that mingw-w64 lacks. Never committed: the build runs this at configure time.
#   scripts/webview2-sdk.sh OUT_DIR
# On success prints "sdk=<dir with include/ and x64/>", "shim=<dir>" and "loader_sha256=<hex>".
# Exits non-zero, with the reason on standard error, when the SDK cannot be had.
set -euo pipefail

version=1.0.3719.77
loader_sha256=ae69309c5e356350ea28d6b71a900bc43ee7e3f7a457d80a1f82efe6c419cc08

out=${1:?usage: webview2-sdk.sh OUT_DIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
sdk=$out/packages/microsoft.web.webview2/$version/build/native

if [ ! -f "$sdk/include/WebView2.h" ] || [ ! -f "$sdk/x64/WebView2Loader.dll" ]; then
  command -v dotnet >/dev/null || { echo "dotnet not found" >&2; exit 1; }
  mkdir -p "$out/restore"
  cat >"$out/restore/webview2.csproj" <<PROJ
<Project Sdk="Microsoft.NET.Sdk">
  <PropertyGroup><TargetFramework>netstandard2.0</TargetFramework></PropertyGroup>
  <ItemGroup><PackageReference Include="Microsoft.Web.WebView2" Version="$version" /></ItemGroup>
</Project>
PROJ
  export DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1 DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
  if ! log=$(dotnet restore "$out/restore/webview2.csproj" --packages "$out/packages" 2>&1 </dev/null); then
    # NuGet's own error lines; dotnet's start-up failures (no home folder, say) have none.
    why=$(echo "$log" | grep -E "error|Unable|NU[0-9]+" | head -5)
    echo "${why:-$(echo "$log" | tail -n 3)}" >&2
    exit 1
  fi
fi

got=$(sha256sum "$sdk/x64/WebView2Loader.dll" | cut -d' ' -f1)
if [ "$got" != "$loader_sha256" ]; then
  echo "WebView2Loader.dll of $version has SHA-256 $got, pinned $loader_sha256" >&2
  exit 1
fi

# WebView2.h includes <EventToken.h>, a Windows SDK header that mingw-w64 does not ship.
mkdir -p "$out/shim"
cat >"$out/shim/EventToken.h" <<'HDR'
#pragma once
typedef struct EventRegistrationToken {
  __int64 value;
} EventRegistrationToken;
HDR

echo "sdk=$sdk"
echo "shim=$out/shim"
echo "loader_sha256=$loader_sha256"
