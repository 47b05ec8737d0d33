#!/usr/bin/env bash
# The Debian package, end to end: CPack builds it from this build tree's install; it is installed
# into a fresh root with dpkg; the installed programs run from there (through their links in bin/,
# so the application directory must be found from the real executable); its declared dependencies
# are checked against the linked libraries with dpkg-shlibdeps and, where the archive's lists are
# there, against the archive with apt-get; the desktop files, manual page, completion and policy are
# validated; the icon is rendered at 48 and 256 pixels.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR. Exit 77: a tool is missing (the test is skipped).
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
source_dir=$(cd "${2:?source dir}" && pwd)

for tool in cpack dpkg dpkg-deb dpkg-shlibdeps desktop-file-validate appstreamcli groff rsvg-convert xmllint \
            identify convert mkfs.fat mcopy; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -x "$build/bin/tallowmere" ] || { echo "SKIP: the wizard is not built"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }

# --- build ---------------------------------------------------------------------------------------
(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; exit 1; }
version=$(sed -n "s/^CMAKE_PROJECT_VERSION:STATIC=//p" "$build/CMakeCache.txt")
deb=$(ls "$work"/pkg/tallowmere_*_"$(dpkg --print-architecture)".deb)
echo "package: $(basename "$deb")"
check "file name carries the version $version" test "$(basename "$deb")" = "tallowmere_${version}_$(dpkg --print-architecture).deb"

# --- install into a fresh root ------------------------------------------------------------------
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The root holds no libraries, so dependencies are checked separately below; the maintainer scripts
# (an ldconfig call) cannot run inside an empty root.
not_root=(); [ "$(id -u)" -eq 0 ] || not_root=(--force-not-root)
dpkg --root="$root" "${not_root[@]}" --force-depends --force-script-chrootless -i "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; exit 1; }
check "dpkg lists it as installed" sh -c "dpkg --root='$root' -s tallowmere | grep -q '^Status: install ok installed'"
app=$root/usr/lib/tallowmere
for f in tallowmere tallowmere-cli ImageOleCtrl.so config.ini Languages/English.ini \
         ../../share/applications/org.tallowmere.Tallowmere.desktop \
         ../../share/icons/hicolor/scalable/apps/org.tallowmere.Tallowmere.svg \
         ../../share/metainfo/org.tallowmere.Tallowmere.metainfo.xml ../../share/man/man1/tallowmere-cli.1.gz \
         ../../share/bash-completion/completions/tallowmere-cli \
         ../../share/polkit-1/actions/org.tallowmere.Tallowmere.policy; do
  check "installs ${f#../../}" test -e "$app/$f"
done
for p in tallowmere tallowmere-cli; do
  check "bin/$p links into the application directory" test "$(readlink "$root/usr/bin/$p")" = "../lib/tallowmere/$p"
done
for player in Player.exe Player1.exe; do
  if [ -e "$build/bin/$player" ]; then check "installs the launcher $player" test -x "$app/$player"; fi
done

# --- the installed programs --------------------------------------------------------------------
cli=$root/usr/bin/tallowmere-cli
check "installed tallowmere-cli --version" test "$("$cli" --version)" = "tallowmere-cli $version"

mkdir -p "$work/home" "$work/runtime" && chmod 700 "$work/runtime"
"$source_dir/tools/make_sample_card.sh" "$work/card.img" >/dev/null
XDG_DATA_HOME=$work/home "$cli" recover "$work/card.img" --to "$work/recovered" --new --quiet --json \
  >"$work/recover.json" || fail "the installed tallowmere-cli recovers the sample card: $(cat "$work/recover.json")"
# The card's three deleted photos, under the names a deleted FAT entry keeps (first letter lost).
for name in '!mg_0002.jpg' '!mg_0004.jpg' '!unset.png'; do
  check "recovered $name is a whole picture" identify -regard-warnings "$work/recovered/photo/$name"
done

# The wizard started through bin/ finds its picture component in the application directory: without
# it, start-up reports the failure in a box and ends at once; with it, the window stays until the
# timeout ends it.
set +e
XDG_RUNTIME_DIR=$work/runtime XDG_DATA_HOME=$work/home QT_QPA_PLATFORM=offscreen TALLOWMERE_BOX_LOG=$work/boxes \
  timeout 5 "$root/usr/bin/tallowmere" >/dev/null 2>&1
status=$?
set -e
check "the installed wizard starts through its link (status $status)" test "$status" = 124
check "the installed wizard found its picture component" sh -c "! grep -q 'registration failed' '$work/boxes' 2>/dev/null"

# --- dependencies ----------------------------------------------------------------------------------
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
mkdir -p "$work/shlibs/debian" && touch "$work/shlibs/debian/control"
elves=()
while IFS= read -r f; do
  if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then elves+=(-e "$f"); fi
done < <(find "$root/usr" -type f)
check "the package holds the programs and the picture component" test "${#elves[@]}" -ge 6
needed=$(cd "$work/shlibs" && dpkg-shlibdeps -O "${elves[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
for dep in $(echo "$needed" | tr ',|' '\n\n' | sed 's/(.*)//; s/ //g' | sort -u); do
  check "declares $dep (linked)" sh -c "echo '$depends' | tr ',' '\n' | sed 's/(.*)//; s/ //g' | grep -qx '$dep'"
done
for dep in mpv libudev1 libblkid1 libqt6widgets6 libqt6svg6 libqt6uitools6; do
  check "declares $dep" sh -c "echo '$depends' | tr ',' '\n' | sed 's/(.*)//; s/ //g' | grep -qx '$dep'"
done
if ls /var/lib/apt/lists/*_Packages* >/dev/null 2>&1; then
  check "apt-get can install it with its dependencies" sh -c "apt-get install -s -q --no-install-recommends '$deb' >'$work/apt.log' 2>&1 && grep -q '^Inst tallowmere ' '$work/apt.log'"
else
  echo "note: no apt lists here; the archive check is left out"
fi

# --- desktop files, manual page, completion, policy -------------------------------------------------
share=$root/usr/share
check "desktop-file-validate" desktop-file-validate "$share/applications/org.tallowmere.Tallowmere.desktop"
check "appstreamcli validate" appstreamcli validate --no-net "$share/metainfo/org.tallowmere.Tallowmere.metainfo.xml"
# The screenshots are the files of docs/screenshots/ under the published address.
for shot in $(sed -n 's|.*<image>.*/\([^/]*\.png\)</image>.*|\1|p' "$share/metainfo/org.tallowmere.Tallowmere.metainfo.xml"); do
  echo "screenshot: docs/screenshots/$shot$([ -e "$source_dir/docs/screenshots/$shot" ] || echo ' (not in docs/screenshots yet)')"
done
check "the policy is well-formed" xmllint --noout "$share/polkit-1/actions/org.tallowmere.Tallowmere.policy"
check "the policy lets pkexec run the installed wizard" \
  grep -q '<annotate key="org.freedesktop.policykit.exec.path">/usr/lib/tallowmere/tallowmere</annotate>' \
  "$share/polkit-1/actions/org.tallowmere.Tallowmere.policy"
zcat "$share/man/man1/tallowmere-cli.1.gz" >"$work/manual.1"
check "the manual page has no groff warnings" sh -c "groff -man -ww -z '$work/manual.1' 2>&1 | (! grep .)"
groff -man -Tascii -P-cbu -rHY=0 -rLL=200n "$work/manual.1" 2>/dev/null >"$work/manual.txt"

# Every command and option the program's help names is in the manual page and offered by the
# completion, and every option the completion offers for a command is one that command takes.
"$cli" --help >"$work/help.txt"
commands=$(sed -n '/^Commands:/,/^$/p' "$work/help.txt" | sed -n 's/^  \([a-z]\+\) .*/\1/p')
options=$(grep -o -- '--[a-z]\+' "$work/help.txt" | sort -u)
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tallowmere_cli; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$share/bash-completion/completions/tallowmere-cli" "$@"
}
offered_commands=$(complete_words tallowmere-cli '')
offered_options=
for c in $commands; do
  check "the manual page describes '$c'" grep -q "^       $c" "$work/manual.txt"
  check "the completion offers '$c'" sh -c "echo '$offered_commands' | grep -qx '$c'"
  words=$(complete_words tallowmere-cli "$c" --)
  offered_options+=" $words"
  for option in $words; do
    args=("$c")
    case $c in image) args+=(x y) ;; scan | files | recover) args+=(x) ;; esac
    case $option in --to | --types) args+=("$option" photo) ;; *) args+=("$option") ;; esac
    set +e
    message=$(XDG_DATA_HOME=$work/home "$cli" "${args[@]}" 2>&1 >/dev/null)
    set -e
    check "'$c' takes $option" sh -c "! echo \"\$1\" | grep -q -e 'does not apply' -e 'unknown option'" _ "$message"
  done
done
for option in $options; do
  check "the manual page describes $option" grep -q -- "$option" "$work/manual.txt"
  case $option in --help | --version) ;; *)
    check "the completion offers $option" sh -c "echo '$offered_options' | tr ' ' '\n' | grep -qx -- '$option'" ;;
  esac
done
# Every JSON field the program writes is described.
XDG_DATA_HOME=$work/home "$cli" scan "$work/card.img" --fast --json --quiet >"$work/scan.json" || true
XDG_DATA_HOME=$work/home "$cli" files "$work/card.img" --json >"$work/files.json" 2>/dev/null || true
"$cli" disks --all --json >"$work/disks.json" 2>/dev/null || true
for field in $(cat "$work"/*.json | grep -o '"[A-Za-z]\+":' | tr -d '":' | sort -u); do
  check "the manual page describes the JSON field $field" grep -qw -- "$field" "$work/manual.txt"
done
for status in 0 1 2 130; do
  check "the manual page explains exit status $status" grep -q "^       $status" "$work/manual.txt"
done

# --- the icon as the menu shows it -----------------------------------------------------------------
"$source_dir/tools/render_icon.sh" "$work/icons" "$share/icons/hicolor/scalable/apps/org.tallowmere.Tallowmere.svg"
for size in 48 256; do
  check "icon rendered at $size px" test "$(identify -format '%wx%h' "$work/icons/icon-$size.png")" = "${size}x$size"
  middle=$((size / 2))
  # Transparent corners (rounded), an opaque body.
  check "icon at $size px has a shape" test "$(convert "$work/icons/icon-$size.png" -format "%[fx:p{0,0}.a] %[fx:p{$middle,$middle}.a]" info:)" = "0 1"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all package checks passed"
