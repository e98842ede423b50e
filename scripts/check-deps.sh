#!/usr/bin/env bash
# Checks that scripts/install-deps.sh lists every Debian package that configuring, building, testing and
# packaging use, so that the README's commands work on a bare Debian 12 even where this machine happens to
# have more installed than the list asks for.
#
# Every file a build really used is traced to the package that owns it (dpkg's own file lists), and that
# package must be in the list, in the hard-dependency closure of the list (Depends and Pre-Depends, never
# Recommends), or part of every Debian system (Essential or Priority required). The files are:
#   - the CMake package directories, programs and libraries named in each build folder's CMakeCache.txt;
#   - every header the compiler read (its dependency files) and every library on a link line;
#   - every shared library the built programs load (ldd);
#   - the programs the scripts and tests run that no build names (below), and the files they need at run time.
# A file no package owns fails the check too: a fresh machine would not have it.
#
# Usage: scripts/check-deps.sh [--ci] [--drop PACKAGE]... BUILD_DIR...
#   --ci    check against the list of install-deps.sh --ci (clang, sanitizer runtimes, clang-format)
#   --drop  leave PACKAGE out of the list, as if it had been forgotten (the check must then fail)
# Exit status: 0 when every file is covered, 1 when one is not, 2 for a usage error.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

ci=()
drop=()
builds=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --ci) ci=(--ci) ;;
    --drop) [[ $# -ge 2 ]] || { echo "usage: $0 [--ci] [--drop PACKAGE]... BUILD_DIR..." >&2; exit 2; }
      drop+=("$2"); shift ;;
    -*) echo "usage: $0 [--ci] [--drop PACKAGE]... BUILD_DIR..." >&2; exit 2 ;;
    *) builds+=("$(cd "$1" && pwd)") ;;
  esac
  shift
done
[[ ${#builds[@]} -gt 0 ]] || { echo "usage: $0 [--ci] [--drop PACKAGE]... BUILD_DIR..." >&2; exit 2; }
for build in "${builds[@]}"; do
  [[ -f "$build/CMakeCache.txt" ]] || { echo "check-deps: $build is not a configured build folder" >&2; exit 2; }
done

# Programs the scripts and tests run that no CMake cache names, and files they need at run time.
programs=(cmake ctest cpack dpkg-shlibdeps dpkg-deb file strip Xvfb xdotool xclip import convert
  pulseaudio pactl paplay parec pgrep)
runtime_files=(/usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqoffscreen.so
  /usr/lib/x86_64-linux-gnu/qt6/plugins/sqldrivers/libqsqlite.so
  /usr/lib/x86_64-linux-gnu/qt6/plugins/sqldrivers/libqsqlpsql.so
  /usr/lib/postgresql/15/bin/initdb
  /usr/lib/postgresql/15/bin/pg_ctl
  /usr/lib/postgresql/15/bin/postgres
  /usr/lib/pulse-16.1+dfsg1/modules/module-null-sink.so
  /usr/lib/pulse-16.1+dfsg1/modules/module-remap-source.so
  /usr/lib/x86_64-linux-gnu/qt6/plugins/platforms/libqxcb.so
  /usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf
  /usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf)
if [[ ${#ci[@]} -gt 0 ]]; then
  programs+=(clang++ clang-format git)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t listed < <("$source_dir/scripts/install-deps.sh" "${ci[@]}" --print)
for package in "${drop[@]}"; do
  found=false
  for i in "${!listed[@]}"; do
    [[ "${listed[$i]}" == "$package" ]] && { unset 'listed[i]'; found=true; }
  done
  $found || { echo "check-deps: $package is not in the list" >&2; exit 2; }
done

# The packages a bare machine given the list would have: the list, the base system, and their hard
# dependencies (virtual packages resolved among what is installed here).
dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Essential}\t${Priority}\t${Provides}\t${Pre-Depends}, ${Depends}\n' \
  > "$work/status"
printf '%s\n' "${listed[@]}" > "$work/listed"
awk -F'\t' '
  # Of "a | b" apt takes a listed alternative, else the first: the others are not counted.
  function choose(group,    alternatives, n, i, name, first) {
    n = split(group, alternatives, "|")
    for (i = 1; i <= n; i++) {
      name = alternatives[i]; gsub(/\([^)]*\)|[ \t]/, "", name); sub(/:.*/, "", name)
      if (i == 1) first = name
      if (name in seed) return name
    }
    return first
  }
  FILENAME == ARGV[1] { seed[$1] = 1; next }
  $1 !~ /^ii/ { next }
  {
    installed[$2] = 1; depends[$2] = $6
    n = split($5, provided, ",")
    for (i = 1; i <= n; i++) { name = provided[i]; gsub(/\([^)]*\)|[ \t]/, "", name); providers[name] = providers[name] " " $2 }
    if ($3 == "yes" || $4 == "required") seed[$2] = 1
  }
  function allow(name,    list, m, j) {
    if (name in allowed) return
    if (name in installed) { allowed[name] = 1; queue[++n] = name; return }
    m = split(providers[name], list, " ")  # a virtual package: what provides it here
    for (j = 1; j <= m; j++) allow(list[j])
  }
  END {
    n = 0
    for (p in seed) allow(p)
    for (i = 1; i <= n; i++) {
      g = split(depends[queue[i]], groups, ",")
      for (k = 1; k <= g; k++) if (groups[k] ~ /[^ ]/) allow(choose(groups[k]))
    }
    for (p in allowed) print p
  }' "$work/listed" "$work/status" | sort > "$work/allowed"

for package in "${drop[@]}"; do
  if grep -qx -- "$package" "$work/allowed"; then
    echo "check-deps: $package still comes in as a hard dependency of the rest of the list" >&2
  fi
done

# The files the builds used, each with the place it was seen.
for build in "${builds[@]}"; do
  # CMake's cache: package directories (by the config files in them) and programs. Libraries count where a
  # link line or a program uses them: CMake also notes optional ones it merely saw.
  sed -n 's/^\([A-Za-z0-9_.+-]*\):\(PATH\|FILEPATH\|INTERNAL\)=\(\/.*\)$/\1 \3/p' "$build/CMakeCache.txt" |
    while read -r name value; do
      IFS=';' read -ra paths <<< "$value"
      for path in "${paths[@]}"; do
        if [[ "$name" == *_DIR && -d "$path" ]]; then
          for config in "$path"/*[Cc]onfig.cmake; do
            [[ -f "$config" ]] && printf '%s\t%s\n' "$config" "$build/CMakeCache.txt ($name)"
          done
        elif [[ -f "$path" && -x "$path" ]]; then
          printf '%s\t%s\n' "$path" "$build/CMakeCache.txt ($name)"
        fi
      done
    done
  # Headers the compiler read, and libraries on the link lines.
  find "$build" \( -name '*.d' -o -name compiler_depend.make -o -path '*_autogen/deps' \) -type f -print0 |
    xargs -0 -r cat | tr ' \t' '\n\n' | sed -n 's/:$//; /^\//p' | sort -u |
    while read -r path; do [[ -f "$path" ]] && printf '%s\t%s\n' "$path" "compiler dependency files in $build"; done
  find "$build" -name link.txt -type f -print0 | xargs -0 -r cat | tr ' ' '\n' | sed -n '/^\//p' | sort -u |
    while read -r path; do [[ -f "$path" ]] && printf '%s\t%s\n' "$path" "link lines in $build"; done
  # Shared libraries the built programs load.
  find "$build" -type f -perm -u+x ! -name '*.sh' -print0 |
    while IFS= read -r -d '' file; do
      [[ $(head -c 4 "$file" | od -An -c | tr -d ' ') == 177ELF ]] || continue
      ldd "$file" 2>/dev/null | sed -n 's/.*=> \(\/[^ ]*\).*/\1/p'
    done | sort -u | while read -r path; do printf '%s\t%s\n' "$path" "libraries loaded by programs in $build"; done
  # The sanitizer and fuzzer runtimes a clang build links.
  compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:FILEPATH=//p' "$build/CMakeCache.txt")
  if [[ $(readlink -f "$compiler") == */clang* ]]; then
    runtime=$("$compiler" -print-runtime-dir)
    for library in fuzzer asan ubsan_standalone; do
      printf '%s\t%s\n' "$runtime/libclang_rt.$library-x86_64.a" "runtime of $compiler in $build"
    done
  fi
done > "$work/used"
for program in "${programs[@]}"; do
  # Looked up where Debian puts programs: a bare machine has nothing in /usr/local.
  path=$(PATH=/usr/sbin:/usr/bin:/sbin:/bin command -v "$program") || { echo "MISSING: the program $program, which the scripts or tests run"; exit 1; }
  printf '%s\t%s\n' "$path" "a program the scripts or tests run"
done >> "$work/used"
for file in "${runtime_files[@]}"; do
  [[ -f "$file" ]] || { echo "MISSING: $file, which the tests or the window need at run time"; exit 1; }
  printf '%s\t%s\n' "$file" "needed at run time"
done >> "$work/used"

# Who owns each file: the path as written, its real path, and both again across the merged /usr. The
# project's own files (sources, and what the builds made) are no package's.
sort -u -t$'\t' -k1,1 "$work/used" > "$work/unique"
cut -f1 "$work/unique" | tr '\n' '\0' | xargs -0 -r realpath -m -- | paste - "$work/unique" |
  awk -F'\t' -v mine="$(printf '%s\n' "$source_dir" "${builds[@]}")" '
    BEGIN { n = split(mine, folders, "\n") }
    function emit(variant) {
      print variant "\t" $2 "\t" $3
      if (variant ~ /^\/usr\/(bin|sbin|lib|lib64)\//) print substr(variant, 5) "\t" $2 "\t" $3
      else if (variant ~ /^\/(bin|sbin|lib|lib64)\//) print "/usr" variant "\t" $2 "\t" $3
    }
    {
      for (i = 1; i <= n; i++) if (index($1, folders[i] "/") == 1) next
      emit($2); if ($1 != $2) emit($1)
    }' > "$work/variants"
awk -F'\t' '
  FILENAME == ARGV[1] { allowed[$1] = 1; next }
  FILENAME == ARGV[2] { wanted[$1] = wanted[$1] SUBSEP $2; where[$2] = $3; next }
  FNR == 1 { package = FILENAME; sub(/.*\//, "", package); sub(/\.list$/, "", package); sub(/:.*/, "", package) }
  $0 in wanted {
    n = split(substr(wanted[$0], 2), files, SUBSEP)
    for (i = 1; i <= n; i++) {
      owners[files[i]] = owners[files[i]] " " package
      if (package in allowed) covered[files[i]] = 1
    }
  }
  END {
    bad = 0
    for (file in where) {
      if (file in covered) continue
      bad++
      if (file in owners) printf "NOT LISTED: %s (package%s), used in %s\n", file, owners[file], where[file]
      else printf "NO PACKAGE: %s, used in %s\n", file, where[file]
    }
    total = 0; for (file in where) total++
    if (bad) { printf "check-deps: %d of %d files used come from packages the set-up does not install\n", bad, total; exit 1 }
    printf "check-deps: all %d files used come from the listed packages, their dependencies or the base system\n", total
  }' "$work/allowed" "$work/variants" /var/lib/dpkg/info/*.list
