#!/usr/bin/env bash
# libpixelvane as its users get it: the build installed into a temporary
# prefix, the examples built against it with find_package(Pixelvane) and
# with pkg-config, each run on a checked-in file and compared with the
# installed pixelvane-cli's filter.
#
#   installed_package_test.sh BUILD_DIR SOURCE_DIR DATA_FILE
# Exits 77 (skipped) when a tool it needs is missing.
set -euo pipefail

build=$1 source=$2 data=$3
for tool in cmake pkg-config c++ cc nm cmp; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
status=0
fail() {
    echo "FAILED: $*" >&2
    status=1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# What the library part of the install holds, and nothing of the layers.
libdir=$(dirname "$(find "$prefix" -name libpixelvane.so -print -quit)")
[ -d "$libdir" ] || { fail "no libpixelvane.so under $prefix"; exit 1; }
for file in "$libdir"/libpixelvane.so.1 "$libdir"/libpixelvane.a "$libdir"/pkgconfig/pixelvane.pc \
    "$libdir"/cmake/Pixelvane/PixelvaneConfig.cmake "$libdir"/cmake/Pixelvane/PixelvaneConfigVersion.cmake \
    "$libdir"/cmake/Pixelvane/PixelvaneTargets.cmake "$prefix"/include/pixelvane/pixelvane.h \
    "$prefix"/include/pixelvane/pixelvane_c.h "$prefix"/include/pixelvane/export.h; do
    [ -e "$file" ] || fail "not installed: ${file#"$prefix"/}"
done
extra_headers=$(find "$prefix/include" -type f ! -path "$prefix/include/pixelvane/*")
[ -z "$extra_headers" ] || fail "headers of the layers installed: $extra_headers"

# Only the public API is exported: pixelvane::lib names and the C functions.
exported=$(nm -D --defined-only "$libdir/libpixelvane.so" | awk '{print $3}' | c++filt)
leaked=$(grep -E '(^|[^:])pixelvane::' <<<"$exported" | grep -v 'pixelvane::lib::' || true)
[ -z "$leaked" ] || fail "internal symbols exported: $(head -5 <<<"$leaked")"
for symbol in pixelvane_clean pixelvane_buffer_free pixelvane_last_error pixelvane::lib::clean \
    pixelvane::lib::clean_fd pixelvane::lib::survey pixelvane::lib::version; do
    # A name returning std::string carries the ABI tag: name[abi:cxx11](.
    grep -qE "^${symbol}(\[abi:cxx11\])?(\(|$)" <<<"$exported" || fail "not exported: $symbol"
done

expected=$work/expected
"$prefix/bin/pixelvane-cli" strip --all - <"$data" >"$expected" 2>/dev/null
expected_date=$work/expected-date
"$prefix/bin/pixelvane-cli" strip --all --keep date - <"$data" >"$expected_date" 2>/dev/null
cmp -s "$data" "$expected" && fail "the checked-in file holds nothing to clean: $data"

# find_package(Pixelvane)
cmake -S "$source/examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; fail "configure of the examples"; exit 1; }
cmake --build "$work/examples" >"$work/build.log" 2>&1 ||
    { cat "$work/build.log" >&2; fail "build of the examples"; exit 1; }
"$work/examples/clean_file" "$data" "$work/cmake.out" 2>/dev/null || fail "clean_file (find_package) failed"
cmp -s "$expected" "$work/cmake.out" || fail "clean_file (find_package) differs from the filter"
"$work/examples/clean_file_c" "$data" "$work/cmake-c.out" 2>/dev/null || fail "clean_file_c (find_package) failed"
cmp -s "$expected_date" "$work/cmake-c.out" || fail "clean_file_c (find_package) differs from the filter"
"$work/examples/clean_file_c_static" "$data" "$work/static.out" 2>/dev/null || fail "clean_file_c_static failed"
cmp -s "$expected_date" "$work/static.out" || fail "clean_file_c_static differs from the filter"
if ldd "$work/examples/clean_file_c_static" | grep -q libpixelvane; then
    fail "clean_file_c_static needs the shared library"
fi

# pkg-config
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion pixelvane)" = "$(sed -n 's/^Version: //p' "$libdir/pkgconfig/pixelvane.pc")" ] ||
    fail "pkg-config --modversion"
# shellcheck disable=SC2046
c++ -std=c++20 "$source/examples/clean_file.cpp" $(pkg-config --cflags --libs pixelvane) -o "$work/pc-clean_file" ||
    fail "build of clean_file with pkg-config"
# shellcheck disable=SC2046
cc "$source/examples/clean_file.c" $(pkg-config --cflags --libs pixelvane) -o "$work/pc-clean_file_c" ||
    fail "build of clean_file_c with pkg-config"
LD_LIBRARY_PATH=$libdir "$work/pc-clean_file" "$data" "$work/pc.out" 2>/dev/null || fail "clean_file (pkg-config) failed"
cmp -s "$expected" "$work/pc.out" || fail "clean_file (pkg-config) differs from the filter"
LD_LIBRARY_PATH=$libdir "$work/pc-clean_file_c" "$data" "$work/pc-c.out" 2>/dev/null ||
    fail "clean_file_c (pkg-config) failed"
cmp -s "$expected_date" "$work/pc-c.out" || fail "clean_file_c (pkg-config) differs from the filter"

exit $status
