# bash completion for harrowmint-pack: the verbs, each verb's options, folders
# (app bundles) for the operands, also *.zst files for list, any file for
# --launcher, *.pem files (and folders) for --anchor, *.p12 for --sign and
# --identity, *.plist for --entitlements, and the values of --level and
# --threads, in numeric order.
# The working folders of packs, signs and extracts at work
# (.<name>.app.partial-<pid>-<n>, .<name>.signing-<pid>-<n>,
# .harrowmint-pack.extract-<pid>-<n>) are never offered.

_harrowmint_pack_reply() {
  # One candidate a line, so that names with blanks stay whole.
  local line
  COMPREPLY=()
  while IFS= read -r line; do
    [[ -z $line || $line == .*.partial-* || $line == */.*.partial-* ]] && continue
    [[ $line == .*.signing-* || $line == */.*.signing-* ]] && continue
    [[ $line == .harrowmint-pack.extract-* || $line == */.harrowmint-pack.extract-* ]] && continue
    COMPREPLY+=("$line")
  done
}

_harrowmint_pack() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local verb=${COMP_WORDS[1]}
  COMPREPLY=()

  # "--level=3": bash splits the word at "=", and readline completes only
  # what follows it.
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]] && ((COMP_CWORD >= 3)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi

  if ((COMP_CWORD == 1)); then
    _harrowmint_pack_reply < <(compgen -W 'pack sign list verify extract help --help --version' -- "$cur")
    return 0
  fi

  if [[ $verb == help ]]; then
    ((COMP_CWORD == 2)) && _harrowmint_pack_reply < <(compgen -W 'pack sign list verify extract' -- "$cur")
    return 0
  fi

  local options operands=dirs
  case $verb in
    pack) options='--level --threads --no-long --launcher --anchor --force -f --strict --progress --sign --password-file --timestamp-url --no-timestamp --entitlements --no-runtime --quiet -q --help' ;;
    sign) options='--identity --password-file --timestamp-url --no-timestamp --entitlements --no-runtime --anchor --json --quiet -q --help' operands=any ;;
    list) options='--json --human -H --quiet -q --help' operands=payloads ;;
    verify) options='--strict --anchor --json --quiet -q --help' ;;
    extract) options='--json --quiet -q --help' ;;
    *) return 0 ;;
  esac

  case $verb:$prev in
    pack:--level)
      # bash sorts candidates as text (1 10 11 ... 2) unless told not to.
      compopt -o nosort 2>/dev/null
      _harrowmint_pack_reply < <(compgen -W "$(seq 1 22)" -- "$cur")
      return 0
      ;;
    pack:--threads)
      compopt -o nosort 2>/dev/null
      _harrowmint_pack_reply < <(compgen -W "$(seq 0 "$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 8)")" -- "$cur")
      return 0
      ;;
    pack:--sign | sign:--identity)
      compopt -o filenames 2>/dev/null
      _harrowmint_pack_reply < <(compgen -d -- "$cur"; compgen -f -X '!*.p12' -- "$cur")
      return 0
      ;;
    *:--entitlements)
      compopt -o filenames 2>/dev/null
      _harrowmint_pack_reply < <(compgen -d -- "$cur"; compgen -f -X '!*.plist' -- "$cur")
      return 0
      ;;
    *:--password-file)
      compopt -o filenames 2>/dev/null
      _harrowmint_pack_reply < <(compgen -f -- "$cur")
      return 0
      ;;
    *:--timestamp-url)
      _harrowmint_pack_reply < <(compgen -W 'http://timestamp.apple.com/ts01' -- "$cur")
      return 0
      ;;
    pack:--launcher)
      compopt -o filenames 2>/dev/null
      _harrowmint_pack_reply < <(compgen -f -- "$cur")
      return 0
      ;;
    pack:--anchor | verify:--anchor | sign:--anchor)
      compopt -o filenames 2>/dev/null
      _harrowmint_pack_reply < <(compgen -d -- "$cur"; compgen -f -X '!*.pem' -- "$cur")
      return 0
      ;;
  esac

  # Options until "--"; after it only operands.
  local i
  for ((i = 2; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -- ]] && options=
  done
  if [[ $cur == -* && -n $options ]]; then
    _harrowmint_pack_reply < <(compgen -W "$options" -- "$cur")
    return 0
  fi
  compopt -o filenames 2>/dev/null
  if [[ $operands == any ]]; then
    _harrowmint_pack_reply < <(compgen -f -- "$cur")
  elif [[ $operands == payloads ]]; then
    _harrowmint_pack_reply < <(compgen -d -- "$cur"; compgen -f -X '!*.zst' -- "$cur")
  else
    _harrowmint_pack_reply < <(compgen -d -- "$cur")
  fi
  return 0
}

complete -F _harrowmint_pack harrowmint-pack
