#!/usr/bin/env bash
# Runs the pixelvane-check hook the way another repository would use it:
#
#   pre_commit_test.sh HOOKS_FILE PIXELVANE_CLI PHOTO
#
# HOOKS_FILE (.pre-commit-hooks.yaml) is committed into a scratch hooks
# repository; a scratch project refers to it from its .pre-commit-config.yaml
# and stages files. PHOTO is a JPEG with a GPS position: staged, the hook
# fails naming it; cleaned by `pixelvane-cli strip --all`, it passes. Skipped
# (77) without pre-commit (Debian: pre-commit) or git.
set -uo pipefail

skip() {
    echo "skipped: $*"
    exit 77
}
for tool in pre-commit git; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done

hooks_file=$(realpath "$1") cli=$(realpath "$2") photo=$(realpath "$3")
status=0
fail() {
    echo "FAILED: $*" >&2
    status=1
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Nothing from the machine's or user's git and pre-commit set-up.
export HOME=$scratch/home PRE_COMMIT_HOME=$scratch/cache GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null
export GIT_AUTHOR_NAME=test GIT_AUTHOR_EMAIL=test@example.invalid
export GIT_COMMITTER_NAME=test GIT_COMMITTER_EMAIL=test@example.invalid
mkdir "$HOME"
# The hook runs pixelvane-cli from PATH: the one just built.
PATH=$(dirname "$cli"):$PATH

hooks=$scratch/hooks project=$scratch/project
git init -q "$hooks"
cp "$hooks_file" "$hooks/.pre-commit-hooks.yaml"
git -C "$hooks" add .pre-commit-hooks.yaml
git -C "$hooks" commit -q -m hooks
git init -q "$project"
cat >"$project/.pre-commit-config.yaml" <<EOF
repos:
  - repo: $hooks
    rev: $(git -C "$hooks" rev-parse HEAD)
    hooks:
      - id: pixelvane-check
EOF
cd "$project" || exit 1
git add .pre-commit-config.yaml

# Runs the hooks on what is staged; prints the output, returns the status.
run_hooks() {
    local output code
    output=$(pre-commit run 2>&1)
    code=$?
    echo "$output"
    return $code
}

# A located photo under an upper-case extension and a name with a space.
cp "$photo" "located photo.JPG"
git add "located photo.JPG"
if output=$(run_hooks); then
    fail "the hook passed a photo with a GPS position: $output"
elif ! grep -q "located photo.JPG" <<<"$output"; then
    fail "the hook failed without naming the photo: $output"
fi

# The same photo stripped passes; files of other kinds are not given to the
# hook (pixelvane-cli check would fail on a text file).
git rm -q --cached "located photo.JPG"
rm "located photo.JPG"
mkdir clean
"$cli" strip --all --output clean "$photo" >/dev/null || fail "pixelvane-cli strip --all $photo"
mv "clean/$(basename "$photo")" clean.jpeg
echo "not a photo" >notes.txt
git add clean.jpeg notes.txt
output=$(run_hooks) || fail "the hook failed a clean photo: $output"
grep -q "hold no metadata\.*Passed" <<<"$output" || fail "the hook did not check the clean photo: $output"
exit $status
