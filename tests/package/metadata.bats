#!/usr/bin/env bats
# shellcheck disable=SC2154  # run sets status and output
# What the built package declares and carries, read with rpm -qp, its
# payload unpacked with rpm2cpio and cpio, and checked by rpmlint and
# desktop-file-validate.

load helpers

setup_file() {
  unpack_payload
}

setup() {
  package_setup
}

qf() {
  rpm -qp --qf "$1" "$RPM_FILE" 2>/dev/null
}

@test "identity" {
  [ "$(qf '%{NAME}|%{VERSION}|%{RELEASE}|%{ARCH}|%{OS}|%{GROUP}|%{SOURCERPM}')" = \
    "quillmere|1.0|8|x86_64|linux|Unspecified|quillmere-1.0-8.src.rpm" ]
  [ "$(qf '%{SUMMARY}')" = "A player window for the Spotify desktop app" ]
  diff - <(qf '%{DESCRIPTION}'; echo) <<'EXPECTED'
Quillmere is a front-end window for the Spotify desktop app: it shows what Spotify is playing and
sends it play, pause, skip, seek and volume commands. The Spotify app must be installed as well.
Unofficial; not made by Spotify.
EXPECTED
  [ "$(basename "$RPM_FILE")" = quillmere-1.0-8.x86_64.rpm ]
}

@test "requirements: the scripts' interpreter, Fedora's runtime names, no versions" {
  diff - <(qf '[%{REQUIRENAME}|%{REQUIREFLAGS:deptype}|%{REQUIREVERSION}\n]' | LC_ALL=C sort) <<'EXPECTED'
/bin/sh|interp,posttrans|
/bin/sh|preun,interp|
libc.so.6()(64bit)|manual|
libcrypto.so.3()(64bit)|manual|
libcurl.so.4()(64bit)|manual|
libgcc_s.so.1()(64bit)|manual|
libm.so.6()(64bit)|manual|
libssl.so.3()(64bit)|manual|
libstdc++.so.6()(64bit)|manual|
libsystemd.so.0()(64bit)|manual|
libwayland-client.so.0()(64bit)|manual|
libxcb.so.1()(64bit)|manual|
playerctl|manual|
qt6-qtbase-gui|manual|
qt6-qtdeclarative|manual|
qt6-qtwayland|manual|
qt6-qtwebengine|manual|
rpmlib(CompressedFileNames)|rpmlib|3.0.4-1
rpmlib(FileDigests)|rpmlib|4.6.0-1
rpmlib(PayloadFilesHavePrefix)|rpmlib|4.0-1
xdg-user-dirs|manual|
EXPECTED
}

@test "provides: quillmere = 1.0-8, and rpm's own arch-qualified twin" {
  diff - <(rpm -qp --provides "$RPM_FILE" 2>/dev/null | sort) <<'EXPECTED'
quillmere = 1.0-8
quillmere(x86-64) = 1.0-8
EXPECTED
}

@test "files: owners, modes, kinds; two folders owned; nothing marked config or doc" {
  local expected
  expected=$(
    {
      printf '%s\n' \
        'drwxr-xr-x root root /opt/quillmere' \
        '-rw-r--r-- root root /opt/quillmere/Quillmere.png' \
        '-rwxr-xr-x root root /opt/quillmere/quillmere' \
        '-rwxr-xr-x root root /opt/quillmere/user-setup.sh' \
        'drwxr-xr-x root root /opt/quillmere/web' \
        '-rwxr-xr-x root root /usr/bin/quillmere' \
        '-rw-r--r-- root root /usr/share/applications/com.quillmere.Player.desktop' \
        '-rw-r--r-- root root /usr/share/metainfo/com.quillmere.Player.metainfo.xml'
      local size name module
      for size in 48 64 128 256 512; do
        printf -- '-rw-r--r-- root root /usr/share/icons/hicolor/%sx%s/apps/quillmere.png\n' "$size" "$size"
      done
      for name in app.js icon.png icon.svg index.html preferences.css preferences.js style.css; do
        printf -- '-rw-r--r-- root root /opt/quillmere/web/%s\n' "$name"
      done
      # What the program loads at run time, when the build has it.
      for module in "$QUILLMERE_BUILD_DIR"/bin/libquillmere*.so; do
        [ -e "$module" ] && printf -- '-rw-r--r-- root root /opt/quillmere/%s\n' "${module##*/}"
      done
    } | sort
  )
  diff <(printf '%s\n' "$expected") <(qf '[%{FILEMODES:perms} %{FILEUSERNAME} %{FILEGROUPNAME} %{FILENAMES}\n]' | sort)
  [ -z "$(qf '[%{FILEFLAGS:fflags}]')" ]
}

@test "the page's files are the seven the page is made of, once each" {
  local name
  for name in "$PAYLOAD"/opt/quillmere/web/*; do
    case "${name##*/}" in
      app.js | icon.png | icon.svg | index.html | preferences.css | preferences.js | style.css) ;;
      *)
        echo "unexpected page file ${name##*/}" >&2
        return 1
        ;;
    esac
    # As the build joined and copied them into build/bin/web.
    cmp "$name" "$QUILLMERE_BUILD_DIR/bin/web/${name##*/}"
  done
  for name in app.js icon.png icon.svg index.html preferences.css preferences.js style.css; do
    expect_present "$PAYLOAD/opt/quillmere/web/$name"
  done
}

@test "exactly two scripts, post-transaction and pre-removal, both run by /bin/sh" {
  [ "$(qf '%{PRETRANSPROG}|%{PREINPROG}|%{POSTINPROG}|%{PREUNPROG}|%{POSTUNPROG}|%{POSTTRANSPROG}')" = \
    "(none)|(none)|(none)|/bin/sh|(none)|/bin/sh" ]
  [ "$(qf '%{PRETRANS}|%{PREIN}|%{POSTIN}|%{POSTUN}')" = "(none)|(none)|(none)|(none)" ]
  [ "$(qf '[%{TRIGGERNAME}][%{FILETRIGGERNAME}][%{TRANSFILETRIGGERNAME}]')" = "" ]
  # Both parse as plain sh, as dash (Debian's /bin/sh) reads them.
  qf '%{POSTTRANS}' | sh -n
  qf '%{PREUN}' | sh -n
  qf '%{POSTTRANS}' | grep -q 'user-setup.sh install'
  qf '%{PREUN}' | grep -q 'user-setup.sh remove'
}

@test "payload: cpio newc with gzip at level 9; SHA-256 digests; header digests but no signature" {
  [ "$(qf '%{PAYLOADFORMAT}|%{PAYLOADCOMPRESSOR}|%{PAYLOADFLAGS}|%{FILEDIGESTALGO}|%{PAYLOADDIGESTALGO}')" = \
    "cpio|gzip|9|8|8" ]
  rpm2cpio "$RPM_FILE" | head -c 6 | grep -qx 070701
  local sha1 sha256 md5
  sha1=$(qf '%{SHA1HEADER}')
  sha256=$(qf '%{SHA256HEADER}')
  md5=$(qf '%{SIGMD5}')
  [[ "$sha1" =~ ^[0-9a-f]{40}$ ]]
  [[ "$sha256" =~ ^[0-9a-f]{64}$ ]]
  [[ "$md5" =~ ^[0-9a-f]{32}$ ]]
  [ "$(qf '%{SIGSIZE}')" -gt 0 ]
  [ "$(qf '%{LONGARCHIVESIZE}')" -gt 0 ]
  [ "$(qf '%{RSAHEADER}|%{DSAHEADER}|%{SIGPGP}|%{SIGGPG}')" = "(none)|(none)|(none)|(none)" ]
  # rpm's own check accepts the digests.
  rpm -K --nosignature "$RPM_FILE" 2>/dev/null | grep -q 'digests OK'
}

@test "the scripts and the desktop entry are carried as written" {
  cmp "$PAYLOAD/opt/quillmere/user-setup.sh" "$SOURCE/package/user-setup.sh"
  cmp "$PAYLOAD/usr/bin/quillmere" "$SOURCE/package/quillmere"
  diff - "$PAYLOAD/usr/share/applications/com.quillmere.Player.desktop" <<'EXPECTED'
[Desktop Entry]
Type=Application
Name=Quillmere
Comment=A player window for the Spotify app
Exec=quillmere
Icon=quillmere
Terminal=false
Categories=AudioVideo;Audio;Player;
StartupNotify=true
StartupWMClass=Quillmere
EXPECTED
  run desktop-file-validate "$PAYLOAD/usr/share/applications/com.quillmere.Player.desktop"
  [ "$status" -eq 0 ]
  [ -z "$output" ]
}

@test "software centre metadata: carried as written, valid without a single remark, tied to the package" {
  local metainfo=$PAYLOAD/usr/share/metainfo/com.quillmere.Player.metainfo.xml
  cmp "$metainfo" "$SOURCE/package/com.quillmere.Player.metainfo.xml"
  # --strict fails on warnings and on infos too; only pedantic hints pass
  # (the id has capitals because it is the desktop entry's name).
  run appstreamcli validate --no-net --strict "$metainfo"
  echo "$output"
  [ "$status" -eq 0 ]
  # The id names the desktop entry the package carries, the licence is the
  # package's own and the one release is the package's version.
  python3 - "$metainfo" "$(qf '%{LICENSE}')" "$(qf '%{VERSION}')" <<'PY'
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
def text(path):
    return (root.findtext(path) or "").strip()
assert root.tag == "component" and root.get("type") == "desktop-application", root.attrib
assert text("id") == "com.quillmere.Player", text("id")
launchables = [(e.get("type"), e.text) for e in root.findall("launchable")]
assert launchables == [("desktop-id", "com.quillmere.Player.desktop")], launchables
assert text("metadata_license") == "CC0-1.0", text("metadata_license")
assert text("project_license") == sys.argv[2], (text("project_license"), sys.argv[2])
assert text("name") == "Quillmere", text("name")
assert text("summary") == "A player window for the Spotify desktop app", text("summary")
assert root.find("description/p") is not None
assert root.find("content_rating").get("type") == "oars-1.1"
releases = [e.get("version") for e in root.findall("releases/release")]
assert releases == [sys.argv[3]], releases
assert root.find("screenshots") is None
PY
  expect_present "$PAYLOAD/usr/share/applications/com.quillmere.Player.desktop"
}

@test "icons: sizes, 8-bit RGBA with transparency, and the page's icon.png the same bytes as Quillmere.png" {
  local file size
  # identify prints width, height, channels and depth; the corner pixel is
  # transparent.
  [ "$(identify -format '%m %w %h %[channels] %z %[fx:p{0,0}.a]' "$PAYLOAD/opt/quillmere/Quillmere.png")" = \
    "PNG 1254 1254 srgba 8 0" ]
  for size in 48 64 128 256 512; do
    file=$PAYLOAD/usr/share/icons/hicolor/${size}x${size}/apps/quillmere.png
    [ "$(identify -format '%m %w %h %[channels] %z %[fx:p{0,0}.a]' "$file")" = "PNG $size $size srgba 8 0" ] || {
      echo "$file: $(identify -format '%m %w %h %[channels] %z' "$file")" >&2
      return 1
    }
  done
  cmp "$PAYLOAD/opt/quillmere/web/icon.png" "$PAYLOAD/opt/quillmere/Quillmere.png"
  cmp "$SOURCE/app/web/icon.png" "$SOURCE/package/icons/Quillmere.png"
  file -b "$PAYLOAD/opt/quillmere/Quillmere.png" | grep -q '8-bit/color RGBA'
}

@test "the vector icon is an SVG drawing on a 512 x 512 view box" {
  python3 - "$PAYLOAD/opt/quillmere/web/icon.svg" <<'PY'
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
assert root.tag == "{http://www.w3.org/2000/svg}svg", root.tag
assert root.get("viewBox") == "0 0 512 512", root.get("viewBox")
PY
}

@test "rpmlint finds no errors beyond the waived ones" {
  run rpmlint -r "$SOURCE/package/quillmere.rpmlintrc" "$RPM_FILE"
  echo "$output"
  grep -q ' 0 errors' <<<"$output"
}
