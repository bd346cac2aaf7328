#!/bin/sh
# Builds the Debian package from a built tree and checks it the way a user's
# system meets it: the desktop entry, the AppStream metainfo and the MIME
# types through their validators, the package through lintian, then the
# package unpacked into a scratch root, whose programs answer --version and
# convert a plugin, and whose desktop files claim the package types but not
# folders.
#   packaging/check-package.sh BUILD_DIR
set -eu

build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
id=io.github.zanthpc.ZanthPluginConverter
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM

log() { printf '==> %s\n' "$*" >&2; }
fail() {
    printf 'check-package: %s\n' "$*" >&2
    exit 1
}

log "desktop-file-validate"
desktop-file-validate "$src/packaging/$id.desktop"

log "appstreamcli validate"
appstreamcli validate --no-net "$build/packaging/$id.metainfo.xml"

log "building the package"
rm -f "$build"/package/*.deb
(cd "$build" && cpack -G DEB >"$work/cpack.log") || {
    cat "$work/cpack.log" >&2
    fail "cpack failed"
}
deb=$(ls "$build"/package/*.deb)
dpkg-deb --info "$deb" | sed -n '/Package:/p;/Version:/p;/Depends:/p' >&2

log "lintian"
lintian --fail-on error,warning --info "$deb"

log "unpacking into a scratch root"
root="$work/root"
dpkg-deb -x "$deb" "$root"
bin="$root/usr/bin"
# No display: both programs answer on their own.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/zanthpc" --version
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/ZanthPluginConverter" --version

log "a conversion with the unpacked zanthpc"
"$bin/zanthpc" convert "$src/examples/Sample Plugin" --to kvx -o "$work/out" --name Sample
"$bin/zanthpc" convert "$work/out/Sample.kvx" --to folder -o "$work/back"
# Every file comes back byte for byte (the package adds the empty standard
# folders the sample leaves out).
files() { (cd "$1" && find . -type f -exec sha256sum {} + | sort); }
[ "$(files "$src/examples/Sample Plugin")" = "$(files "$work/back/Sample")" ] ||
    fail "the plugin read back from the package differs from the sample"

log "MIME types and the desktop database"
share="$root/usr/share"
XDG_DATA_DIRS="$share" update-mime-database "$share/mime"
for pair in "*.kvx application/x-zanth-kvx" "*.zanth_plugin application/x-zanth-plugin" \
    "*.prjkvx application/x-zanth-prjkvx"; do
    glob=${pair% *} type=${pair#* }
    grep -qFx "50:$type:$glob" "$share/mime/globs2" || fail "no glob $glob for $type"
done
grep -qFx 'application/x-zanth-kvx application/vnd.sqlite3' "$share/mime/subclasses" ||
    fail "application/x-zanth-kvx is no SQLite file"
update-desktop-database "$share/applications"
query() {
    env -i PATH=/usr/bin:/bin HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
        XDG_DATA_HOME="$work/home/.local/share" XDG_DATA_DIRS="$share" \
        xdg-mime query default "$1"
}
for type in application/x-zanth-kvx application/x-zanth-plugin application/x-zanth-prjkvx; do
    [ "$(query "$type")" = "$id.desktop" ] || fail "$type does not open with $id.desktop"
done
[ "$(query inode/directory)" != "$id.desktop" ] || fail "folders would open with $id.desktop"

log "manual pages"
for page in "$share"/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

log "the package is sound"
