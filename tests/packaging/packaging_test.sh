#!/usr/bin/env bash
# Checks of what a system install holds. Each exits with 77 (skipped) when
# the tool it needs is not installed.
#
#   packaging_test.sh package BUILD_DIR VERSION [file:PATH | depends:PACKAGE]...
#       builds the Debian package with cpack into a temporary folder; it must
#       hold every PATH (relative to /) and depend on every PACKAGE
#   packaging_test.sh metainfo FILE VERSION
#   packaging_test.sh desktop FILE
#   packaging_test.sh manual PAGE VERSION PROGRAM
#       renders without warnings, names VERSION, documents every long option
#       of PROGRAM --help
set -euo pipefail

skip() {
    echo "skipped: $*"
    exit 77
}
fail() {
    echo "FAILED: $*" >&2
    status=1
}
need() {
    for tool in "$@"; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
}
status=0

check_package() {
    local build=$1 version=$2
    shift 2
    need cpack dpkg-deb dpkg-shlibdeps
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log" >&2; fail "cpack"; return; }
    local debs=("$work"/pixelvane_"$version"_*.deb)
    [ -f "${debs[0]}" ] || { fail "no pixelvane_${version}_*.deb in $(ls "$work")"; return; }
    local deb=${debs[0]}

    [ "$(dpkg-deb -f "$deb" Package)" = pixelvane ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version: $(dpkg-deb -f "$deb" Version)"
    local depends listing
    depends=$(dpkg-deb -f "$deb" Depends)
    listing=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||')
    for item in "$@"; do
        case $item in
            file:*) grep -qxF "${item#file:}" <<<"$listing" || fail "not in the package: ${item#file:}" ;;
            depends:*) grep -qE "(^|, )${item#depends:}( |,|$)" <<<"$depends" ||
                fail "no dependency on ${item#depends:} in: $depends" ;;
        esac
    done

    # The installed pieces fit together: compressed manual pages, and a
    # metainfo file whose desktop entry is in the package.
    mkdir "$work/root"
    dpkg-deb -x "$deb" "$work/root"
    for page in "$work"/root/usr/share/man/man1/*; do
        gzip -t "$page" || fail "not a gzip file: ${page#"$work"/root/}"
    done
    for metainfo in "$work"/root/usr/share/metainfo/*.xml; do
        [ -e "$metainfo" ] || continue
        local launchable
        launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
        [ -f "$work/root/usr/share/applications/$launchable" ] ||
            fail "the metainfo launches ${launchable:-nothing}, which is not in the package"
    done
}

check_metainfo() {
    local file=$1 version=$2
    grep -q "<release version=\"$version\"" "$file" || fail "no release $version in $file"
    need appstreamcli
    appstreamcli validate --no-net --no-color "$file" || fail "appstreamcli validate $file"
}

check_desktop() {
    need desktop-file-validate
    local out
    out=$(desktop-file-validate "$1" 2>&1) || fail "desktop-file-validate $1"
    [ -z "$out" ] || { echo "$out" >&2; fail "desktop-file-validate has remarks on $1"; }
}

check_manual() {
    local page=$1 version=$2 program=$3
    grep -q "^\.TH .*\"Pixelvane $version\"" "$page" || fail "$page does not name version $version"
    local option
    for option in $("$program" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u); do
        grep -qF -- "${option//-/\\-}" "$page" || fail "$page does not document $option"
    done
    need groff
    local warnings
    warnings=$(groff -man -ww -z -K utf8 "$page" 2>&1) || fail "groff $page"
    [ -z "$warnings" ] || { echo "$warnings" >&2; fail "groff warns about $page"; }
}

case ${1:-} in
    package) shift; check_package "$@" ;;
    metainfo) shift; check_metainfo "$@" ;;
    desktop) shift; check_desktop "$@" ;;
    manual) shift; check_manual "$@" ;;
    *) echo "usage: $0 package|metainfo|desktop|manual ..." >&2; exit 2 ;;
esac
exit $status
