#!/usr/bin/env bash
# The package and the desktop metadata as a software centre and apt see them: the desktop
# entry and the AppStream file validate, `cpack -G DEB` makes the package, and the package
# holds the binary, the entry, the icon and the metadata (validated again where they are
# installed) and none of the account server's files, and depends on the libraries the
# binary links and on what it loads at run time.
#   check-package.sh <build folder> <source folder> <project version>
set -euo pipefail
build=$1
source=$2
version=$3
id=app.wrenlet.Wrenlet
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/wrenlet-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

desktop-file-validate "$source/assets/$id.desktop"
appstreamcli validate --no-net "$source/assets/$id.metainfo.xml"
grep -q "<release version=\"$version\"" "$source/assets/$id.metainfo.xml" \
    || fail "the metadata's newest release is not the project's version $version"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$source/assets/$id.metainfo.xml" \
    || fail "the metadata does not launch $id.desktop"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" \
    || { cat "$work/cpack.log"; fail "cpack could not make the package"; }
deb="$work/wrenlet_${version}_$(dpkg --print-architecture).deb"
[[ -f "$deb" ]] || fail "no package $deb"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/wrenlet ./usr/share/applications/$id.desktop \
    ./usr/share/metainfo/$id.metainfo.xml ./usr/share/icons/hicolor/scalable/apps/$id.svg; do
    grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
done
if grep -E 'wrenlet-server|^\./etc/|systemd' <<<"$contents"; then
    fail "the package holds files of the account server"
fi

depends=$(dpkg-deb -f "$deb" Depends)
# From dpkg-shlibdeps (the libraries the binary links), then the run-time modules.
for package in libc6 libqt6core6 libqt6quick6 libqt6dbus6 libqt6keychain1 \
    qml6-module-qtquick-controls qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel \
    libqt6svg6 fonts-noto-cjk; do
    grep -qE "(^|, )$package( |,|$)" <<<"$depends" || fail "the package does not depend on $package"
done
[[ $(dpkg-deb -f "$deb" Package) == wrenlet && $(dpkg-deb -f "$deb" Version) == "$version" ]] \
    || fail "the package is not wrenlet $version"

dpkg-deb -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/$id.desktop"
appstreamcli validate --no-net "$work/root/usr/share/metainfo/$id.metainfo.xml"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$work/root/usr/share/applications/$id.desktop")
[[ -x "$work/root/usr/bin/$exec_name" ]] || fail "the entry starts $exec_name, which is not installed"
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB, metadata valid"
