# The sample apps the scripts pack, in one place: sourced by example.sh,
# record-scenarios.sh, benchmark.sh and benchmark_signals.sh, never run.
# Every function takes the app's folder first, then its identifier and its
# name, as an Info.plist lists them; nothing here reads the clock, so that
# the apps are the same from run to run (their times are the caller's).

# An XML Info.plist on standard output, with extra_keys (lines of <key>
# and value) before the dictionary's end when given.
sample_plist() { # identifier name executable [extra_keys]
  cat <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleExecutable</key>
	<string>$3</string>
	<key>CFBundleIdentifier</key>
	<string>$1</string>
	<key>CFBundleName</key>
	<string>$2</string>
PLIST
  if [ -n "${4:-}" ]; then printf '%s\n' "$4"; fi
  printf '</dict>\n</plist>\n'
}

# An app's program on standard output: the start of an arm64 Mach-O, all
# that pack and verify read of an app's executable (it must be Mach-O), and
# a line that shows where it went.
sample_program() { # name
  printf '\317\372\355\376\014\000\000\001'
  head -c 24 /dev/zero
  printf '%s is running\n' "$1"
}

# The least app pack ships: app/Contents/Info.plist naming the program
# app/Contents/MacOS/<name>, and an empty Contents/Resources for the caller
# to fill.
sample_skeleton() { # app identifier name [extra_keys]
  mkdir -p "$1/Contents/MacOS" "$1/Contents/Resources"
  sample_plist "$2" "$3" "$3" "${4:-}" > "$1/Contents/Info.plist"
  sample_program "$3" > "$1/Contents/MacOS/$3"
  chmod 755 "$1/Contents/MacOS/$3"
}

# Sample.app at app (com.example.sample, Sample): the skeleton, a framework
# with its links, a private file, localized strings in a nested folder
# with a link back up, an empty folder, and 70,000 bytes of one letter.
sample_app() { # app
  local app="$1"
  sample_skeleton "$app" com.example.sample Sample
  mkdir -p "$app/Contents/Resources/Empty" "$app/Contents/Resources/en.lproj/Nested" \
    "$app/Contents/Frameworks/Sample.framework/Versions/A/Resources"
  echo "library code" > "$app/Contents/Frameworks/Sample.framework/Versions/A/Sample"
  echo "<plist/>" > "$app/Contents/Frameworks/Sample.framework/Versions/A/Resources/Info.plist"
  ln -s A "$app/Contents/Frameworks/Sample.framework/Versions/Current"
  ln -s Versions/Current/Sample "$app/Contents/Frameworks/Sample.framework/Sample"
  ln -s Versions/Current/Resources "$app/Contents/Frameworks/Sample.framework/Resources"
  echo "read me" > "$app/Contents/Resources/readme.txt"
  chmod 600 "$app/Contents/Resources/readme.txt"
  printf 'Hello = "Hello";\n' > "$app/Contents/Resources/en.lproj/Localizable.strings"
  head -c 70000 /dev/zero | tr '\0' 'z' > "$app/Contents/Resources/en.lproj/Nested/data.bin"
  ln -s ../readme.txt "$app/Contents/Resources/en.lproj/readme-link"
}
