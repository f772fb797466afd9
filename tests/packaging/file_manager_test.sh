#!/usr/bin/env bash
# Checks of the file managers' "Remove metadata (Pixelvane)" entries. Each
# exits with 77 (skipped) when the tool it needs is not installed.
#
#   file_manager_test.sh servicemenu FILE   desktop-file-validate, allowing
#                                           only the keys KDE's service menus
#                                           add to Type=Service
#   file_manager_test.sh nemo FILE          loads as GLib does, with the keys
#                                           Nemo needs to show an action
#   file_manager_test.sh nautilus FILE      compiles; nautilus_menu_test.py
#                                           with a stand-in gi, then with the
#                                           python3-nautilus bindings when
#                                           installed
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
skip() {
    echo "skipped: $*"
    exit 77
}
need() {
    for tool in "$@"; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done
}
status=0
fail() {
    echo "FAILED: $*" >&2
    status=1
}

# The Python that imports the GObject bindings: Debian's own, which
# nautilus-python runs, rather than one earlier on PATH.
python_with_gi() {
    local python
    for python in /usr/bin/python3 python3; do
        command -v "$python" >/dev/null && "$python" -c 'import gi' 2>/dev/null && { echo "$python"; return; }
    done
}

check_servicemenu() {
    need desktop-file-validate
    local file=$1 remarks
    # The freedesktop validator knows MimeType and Actions for applications
    # only; KDE's service menus (Type=Service) are made of them.
    remarks=$(desktop-file-validate "$file" 2>&1 |
        grep -vE 'key "(MimeType|Actions)" is present in group "Desktop Entry", but the type is "Service"')
    [ -z "$remarks" ] || { echo "$remarks" >&2; fail "desktop-file-validate has remarks on $file"; }
    grep -qx 'Type=Service' "$file" || fail "$file is not a service menu"
}

check_nemo() {
    local python
    python=$(python_with_gi)
    [ -n "$python" ] || skip "no python3 with the gi module (python3-gi)"
    "$python" - "$1" <<'EOF' || status=1
import sys
from gi.repository import GLib

# Nemo reads the file with GLib's key file reader and leaves an action out
# without Name, Exec, Selection and Mimetypes (or Extensions).
keys = GLib.KeyFile()
keys.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
group = "Nemo Action"
present, _ = keys.get_keys(group)
for key in ("Name", "Exec", "Selection", "Mimetypes"):
    if key not in present:
        sys.exit(f"FAILED: {sys.argv[1]} has no {key}")
mimetypes = keys.get_string_list(group, "Mimetypes")
if "image/jpeg" not in mimetypes or "video/mp4" not in mimetypes:
    sys.exit(f"FAILED: {sys.argv[1]} offers the action for {mimetypes}")
# Nemo puts the paths in place of %F and splits the line as a shell would;
# with EscapeSpaces it escapes spaces and quotes in each path first.
if "%F" not in keys.get_string(group, "Exec") or not keys.get_boolean(group, "EscapeSpaces"):
    sys.exit(f"FAILED: {sys.argv[1]} does not pass the selected paths escaped")
EOF
}

check_nautilus() {
    local file=$1 python=python3
    # Debian's Python, the one nautilus-python runs, when it is there.
    [ -x /usr/bin/python3 ] && python=/usr/bin/python3
    command -v "$python" >/dev/null || skip "python3 is not installed"
    "$python" -m py_compile "$file" || fail "python3 -m py_compile $file"
    "$python" "$here/nautilus_menu_test.py" "$file" stub || fail "the extension with a stand-in gi"
    python=$(python_with_gi)
    if [ -n "$python" ] && "$python" -c 'import gi; gi.require_version("Nautilus", "4.0")' 2>/dev/null; then
        "$python" "$here/nautilus_menu_test.py" "$file" real || fail "the extension with python3-nautilus"
    else
        echo "not run with the real bindings: python3-nautilus is not installed"
    fi
}

case ${1:-} in
    servicemenu) shift; check_servicemenu "$@" ;;
    nemo) shift; check_nemo "$@" ;;
    nautilus) shift; check_nautilus "$@" ;;
    *) echo "usage: $0 servicemenu|nemo|nautilus FILE" >&2; exit 2 ;;
esac
exit $status
