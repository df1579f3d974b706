#!/usr/bin/env bash
# Runs what README.md and docs/*.md show, block by fenced block, against a
# throwaway Radicale, so that a command of the documentation that stops
# working fails here. Each block's info string says what it is:
#   sh          commands: run by bash -e in a sandbox (below)
#   ini         a configuration file: run with -dry-run (what it lacks of
#               -caldav, -cal, -ics and -netrc given on the command line)
#   netrc       a netrc file: a dry run with it
#   cron        crontab lines: the schedule checked, the command run
#   systemd     a unit file or a drop-in: systemd-analyze verify
#   yaml        a Prometheus rule file: promtool check rules
#   prometheus  a metrics file: promtool check metrics
#   oauth       a token file: put in place, not run
#   text        output: not run
# A file block whose first line is "# PATH" (or "# systemctl edit UNIT") is
# put at PATH first, so that the commands find it.
#
# The sandbox: HOME, /etc, /var/lib and /tmp are folders of the test; the example
# server (dav.example.com) is the Radicale, whose user alice takes the
# README's password; every feed URL of the examples is examples/sample.ics; a
# calendar named by -cal or "cal =" is made when missing. sudo runs the
# command as it is; systemctl start (and enable --now of a timer) runs the
# service's ExecStart as the unit template has it; the commands of the
# source tree that other tests run (scripts/package and apt: dist_package;
# scripts/fuzz: fuzz_targets; scripts/interop: interop_test; cmake and
# scripts/install-deps: every build) are only checked to exist; the lab's
# start scripts hand out the Radicale. A command not known here fails.
# It also checks the README's length and sections, and every relative link
# (file and heading) of the documents.
#   docs_commands_test.sh SOURCE_DIR FERROW_BINARY BUILD_DIR
set -uo pipefail
src=$(cd "$1" && pwd) ferrow=$(realpath "$2") build=$(realpath "$3")
. "$src/tests/dist/lib.sh"

scratch=$(mktemp -d)
dav_dir=$scratch/radicale
cleanup() {
  [ -f "$dav_dir/radicale.pid" ] && "$src/tests/servers/radicale.sh" stop "$dav_dir" >/dev/null 2>&1
  rm -rf "$scratch"
}
trap cleanup EXIT

cd "$src"
docs=(README.md docs/*.md)

# The README: short, and its sections in this order (others may come between).
lines=$(wc -l <README.md)
[ "$lines" -le 250 ] || fail "README.md has $lines lines, more than 250"
want=("Install" "A first mirror in five commands" "Credentials" "Choosing what is mirrored" "Scheduling"
  "Exit status and error events" "For developers" "Links")
at=0
while IFS= read -r heading; do
  [ $at -lt ${#want[@]} ] && [ "$heading" = "${want[$at]}" ] && at=$((at + 1))
done < <(sed -n 's/^## //p' README.md)
[ $at -eq ${#want[@]} ] || fail "README.md lacks the section \"${want[$at]}\" (or has it out of order)"

# Relative links: the file is there, and so is the heading an anchor names
# (GitHub's anchors: lower case, punctuation dropped, spaces as "-").
anchors() { sed -n 's/^#\{1,6\} //p' "$1" | tr '[:upper:]' '[:lower:]' | sed 's/[^a-z0-9 _-]//g; s/ /-/g'; }
for doc in "${docs[@]}"; do
  while IFS= read -r link; do
    target=${link%%#*} anchor=
    [[ $link == *#* ]] && anchor=${link#*#}
    path=$doc
    [ -n "$target" ] && path=$(dirname "$doc")/$target
    if [ ! -e "$path" ]; then
      fail "$doc links to $link: no file $path"
    elif [ -n "$anchor" ] && [[ $path == *.md ]] && ! anchors "$path" | grep -qx -- "$anchor"; then
      fail "$doc links to $link: no such heading in $path"
    fi
  done < <(grep -o '](\([^)h][^)]*\))' "$doc" | sed 's/^](//; s/)$//')
done

# The blocks, each as blocks/NNN.body with .kind and .where (FILE:LINE).
blocks=$scratch/blocks
mkdir -p "$blocks"
awk -v out="$blocks" '
  !inside && match($0, /^ *```/) {
    indent = RLENGTH - 3; kind = substr($0, RLENGTH + 1); gsub(/ /, "", kind)
    name = sprintf("%s/%03d", out, ++n)
    print (kind == "" ? "none" : kind) > (name ".kind"); close(name ".kind")
    print FILENAME ":" FNR > (name ".where"); close(name ".where")
    printf "" > (name ".body"); inside = 1; next
  }
  inside && /^ *```$/ { close(name ".body"); inside = 0; next }
  inside { line = $0; for (i = 0; i < indent && substr(line, 1, 1) == " "; i++) line = substr(line, 2); print line >> (name ".body") }
  END { if (inside) { print "unclosed block at " FILENAME > "/dev/stderr"; exit 1 } }
' "${docs[@]}" || fail "the blocks could not be read"

# The server.
if ! dav_env=$("$src/tests/servers/radicale.sh" start "$dav_dir" 2>"$scratch/radicale.err"); then
  status=$?
  if [ $status -eq 77 ]; then
    echo "Radicale cannot be had here: skipped" >&2
    exit 77
  fi
  cat "$scratch/radicale.err" >&2
  fail "Radicale did not start"
  finish
fi
eval "$dav_env"
password=correct-horse-battery-staple
printf '%s:%s\n' "$DAV_USER" "$password" >"$DAV_DIR/users"  # read on every login

# The sandbox.
root=$scratch/root home=$scratch/home tree=$scratch/src shims=$scratch/shims
mkdir -p "$root/etc/systemd/system" "$root/var/lib/prometheus/node-exporter" "$root/tmp" "$home" "$tree" "$shims" "$scratch/mapped"
export HOME=$home FERROW_DOC_ROOT=$root FERROW_DOC_SCRATCH=$scratch FERROW_DOC_BINARY=$ferrow
export FERROW_DOC_SOURCE=$src FERROW_DOC_REAL_PATH=$PATH DAV_URL DAV_HOST DAV_USER
export FERROW_DOC_SAMPLE=$src/examples/sample.ics FERROW_DOC_PASSWORD=$password
: >"$scratch/runs.log"
printf 'Work\nHome\n' >"$scratch/calendars"  # made by the start script

# What a command of the documents means here. Paths of the system move into
# the sandbox (the scratch folder may itself be under /tmp, so that rule
# comes first); the installed binary is the built one.
cat >"$scratch/rewrite.sed" <<EOF
s#/tmp/#$root/tmp/#g
s#/usr/bin/ferrow#ferrow#g
s#/etc/#$root/etc/#g
s#/var/lib/#$root/var/lib/#g
EOF

shim() {  # NAME, then the script's body
  printf '#!/usr/bin/env bash\nset -uo pipefail\nPATH=$FERROW_DOC_REAL_PATH\n%s\n' "$2" >"$shims/$1"
  chmod +x "$shims/$1"
}

# ferrow: the built binary, the example server and feeds mapped to the test's.
shim ferrow '
scratch=$FERROW_DOC_SCRATCH
n=$(wc -l <"$scratch/runs.log")
expand() { case $1 in "~/"*) printf "%s" "$HOME/${1#"~/"}" ;; *) printf "%s" "$1" ;; esac; }
feed() { case $1 in http://127.0.0.1*) printf "%s" "$1" ;; http://* | https://* | webcal://* | webcals://*) printf "%s" "$FERROW_DOC_SAMPLE" ;; *) printf "%s" "$1" ;; esac; }
server() { case $1 in https://dav.example.com/ | dav.example.com) printf "%s" "$DAV_URL" ;; *) printf "%s" "$1" ;; esac; }
netrc() {  # a copy with the example host as the server
  local copy=$scratch/mapped/$n-$RANDOM.netrc
  sed "s#dav\.example\.com\b#$DAV_HOST#g" "$(expand "$1")" >"$copy" || exit 1
  chmod 600 "$copy"
  printf "%s" "$copy"
}
calendars=$scratch/mapped/$n.calendars
: >"$calendars"
config() {  # a copy with every value mapped (its calendar noted in calendars)
  local copy=$scratch/mapped/$n-$RANDOM.conf key value
  while IFS= read -r line; do
    key=$(sed -n "s/^ *\([a-z-]*\) *=.*/\1/p" <<<"$line")
    value=$(sed "s/^[^=]*= *//; s/ *$//" <<<"$line")
    case $key in
      caldav) line="caldav = $(server "$value")" ;;
      ics) line="ics = $(feed "$value")" ;;
      netrc) line="netrc = $(netrc "$value")" ;;
      cal) [[ $value == \"*\" ]] && value=${value:1:${#value}-2}; printf "%s\n" "$value" >>"$calendars" ;;
    esac
    printf "%s\n" "$line"
  done <"$1" >"$copy"
  printf "%s" "$copy"
}
args=() google=0 login=0
while [ $# -gt 0 ]; do
  option=$1 value= has_value=0
  shift
  if [[ $option == -*=* ]]; then value=${option#*=} option=${option%%=*} has_value=1; fi
  case ${option#-} in
    -*) name=${option#--} ;;
    *) name=${option#-} ;;
  esac
  case $name in
    config | netrc | caldav | ics | cal | oauth | login | include | exclude | remove | timeout | jobs | past | future | alarms | prefix | transp | metrics)
      if [ $has_value -eq 0 ]; then value=$1; shift; fi
      case $name in
        config) value=$(config "$(expand "$value")") ;;
        netrc) value=$(netrc "$value") ;;
        caldav) [[ $value == https://apidata.googleusercontent.com/* ]] && google=1; value=$(server "$value") ;;
        ics) value=$(feed "$value") ;;
        cal) printf "%s\n" "$value" >>"$calendars" ;;
        login) login=1 ;;
      esac
      args+=("-$name" "$value") ;;
    *) if [ $has_value -eq 1 ]; then args+=("$option=$value"); else args+=("$option"); fi ;;
  esac
done
# Logins in a browser and Google itself are what oauth_test runs against its
# stand-ins: here the command line is only parsed.
if [ $login -eq 1 ] || [ $google -eq 1 ]; then
  echo "parsed (oauth_test runs it): ferrow ${args[*]}" >>"$scratch/runs.log"
  exec "$FERROW_DOC_BINARY" "${args[@]}" -help 2>/dev/null
fi
while IFS= read -r cal; do
  grep -qxF -- "$cal" "$scratch/calendars" 2>/dev/null && continue
  xml=$(sed "s/&/\&amp;/g; s/</\&lt;/g; s/>/\&gt;/g" <<<"$cal")
  curl -sf -o /dev/null -u "$DAV_USER:$FERROW_DOC_PASSWORD" -X MKCALENDAR -H "Content-Type: application/xml" \
    --data "<?xml version=\"1.0\"?><C:mkcalendar xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:caldav\"><D:set><D:prop><D:displayname>$xml</D:displayname></D:prop></D:set></C:mkcalendar>" \
    "${DAV_URL%/}/$DAV_USER/doc-$(printf "%s" "$cal" | md5sum | cut -c1-12)/" || { echo "cannot make calendar $cal" >&2; exit 1; }
  printf "%s\n" "$cal" >>"$scratch/calendars"
done <"$calendars"
echo "ran: ferrow ${args[*]}" >>"$scratch/runs.log"
"$FERROW_DOC_BINARY" "${args[@]}" >"$scratch/last.out" 2>"$scratch/last.err"
status=$?
[ $status -eq 0 ] || { cat "$scratch/last.out" "$scratch/last.err" >&2; echo "ferrow ${args[*]}: status $status" >&2; }
exit $status'

shim sudo '
while [[ ${1:-} == -* ]]; do case $1 in -u | -g) shift 2 ;; *) shift ;; esac; done
export PATH=$FERROW_DOC_SHIM_PATH
exec "$@"'

# The unit of a service started by systemctl: ExecStart as the template (or
# the user unit) has it, the credential netrc from /etc/ferrow/NAME.netrc.
shim systemctl '
root=$FERROW_DOC_ROOT scratch=$FERROW_DOC_SCRATCH
user=0 words=()
for a in "$@"; do case $a in --user) user=1 ;; -*) ;; *) words+=("$a") ;; esac; done
verb=${words[0]:-}
unit_file() {  # the file of a unit, or nothing
  case $1 in
    "ferrow@*" | ferrow@.service | ferrow@.timer) printf "%s" "$FERROW_DOC_SOURCE/dist/systemd/ferrow@.service.in" ;;
    ferrow@?*.service | ferrow@?*.timer) printf "%s" "$FERROW_DOC_SOURCE/dist/systemd/ferrow@.${1##*.}.in" ;;
    *) if [ $user -eq 1 ]; then printf "%s" "$HOME/.config/systemd/user/$1"; else printf "%s" "$root/etc/systemd/system/$1"; fi ;;
  esac
}
run_service() {  # NAME.service
  local unit=$1 file exec instance
  file=$(unit_file "$unit")
  exec=$(sed -n "s/^ExecStart=//p" "$file" | tail -n 1)
  instance=${unit#*@}; instance=${instance%.service}
  exec=$(sed "s#@CMAKE_INSTALL_FULL_BINDIR@/ferrow#ferrow#; s#/usr/bin/ferrow#ferrow#; s#@CMAKE_INSTALL_FULL_SYSCONFDIR@#$root/etc#g; s#%i#$instance#g; s#%d/netrc#$root/etc/ferrow/$instance.netrc#g; s#%h#$HOME#g" <<<"$exec")
  PATH=$FERROW_DOC_SHIM_PATH eval "$exec"
  echo $? >"$scratch/status.$unit"
}
for unit in "${words[@]:1}"; do
  [ -e "$(unit_file "$unit")" ] || { echo "systemctl: no unit $unit" >&2; exit 1; }
done
case $verb in
  start) for unit in "${words[@]:1}"; do run_service "$unit" || exit 1; [ "$(cat "$scratch/status.$unit")" = 0 ] || exit 1; done ;;
  status) for unit in "${words[@]:1}"; do printf "%s\n     Main PID: 1 (code=exited, status=%s)\n" "$unit" "$(cat "$scratch/status.$unit" 2>/dev/null || echo none)"; [ "$(cat "$scratch/status.$unit" 2>/dev/null)" = 0 ] || exit 3; done ;;
  enable | daemon-reload | list-timers | edit) ;;
  *) echo "systemctl $verb: not known to the test" >&2; exit 1 ;;
esac'

shim journalctl '
prev=
for a in "$@"; do [ "$prev" = -u ] && { case $a in ferrow@?*.service | ferrow-*.service) ;; *) echo "journalctl: unit $a?" >&2; exit 1 ;; esac; }; prev=$a; done'

# Commands that other tests run: checked to be what those tests run.
covered() {  # NAME TEST
  shim "$1" "echo \"covered by $2: $1 \$*\" >>\"\$FERROW_DOC_SCRATCH/runs.log\""
}
covered apt dist_package
covered cmake "every build"
covered groupadd "none (a system group is not made here)"
covered chgrp "none (a system group is not made here)"

# The source tree: the documents' commands run in a copy whose scripts are
# checked to exist, and whose built binary and sample feed are the real ones.
mkdir -p "$tree/scripts" "$tree/bench" "$tree/tests/servers" "$tree/build"
ln -s "$src/examples" "$tree/examples"
ln -s "$shims/ferrow" "$tree/build/ferrow"
for script in "$src"/scripts/* "$src"/bench/*.sh; do
  relative=${script#"$src/"}
  case $relative in
    scripts/package) test=dist_package ;;
    scripts/fuzz) test=fuzz_targets ;;
    scripts/interop) test=interop_test ;;
    *) test="every run of scripts/test" ;;
  esac
  printf '#!/usr/bin/env bash\necho "covered by %s: %s $*" >>"$FERROW_DOC_SCRATCH/runs.log"\n' "$test" "$relative" >"$tree/$relative"
  chmod +x "$tree/$relative"
done
for script in "$src"/tests/servers/*.sh; do
  relative=${script#"$src/"}
  cat >"$tree/$relative" <<'EOF'
#!/usr/bin/env bash
# The lab's start script: here the test's Radicale, with a netrc for it.
if [ "$1" = start ]; then
  netrc=$FERROW_DOC_SCRATCH/mapped/lab.netrc
  printf 'machine %s login %s password %s\n' "$DAV_HOST" "$DAV_USER" "$FERROW_DOC_PASSWORD" >"$netrc"
  chmod 600 "$netrc"
  printf 'DAV_URL=%q\nDAV_NETRC=%q\n' "$DAV_URL" "$netrc"
fi
EOF
  chmod +x "$tree/$relative"
done

# Only these commands, the shims first.
for tool in bash sh mkdir tee install cat chmod sed grep env rm ls; do
  ln -s "$(command -v "$tool")" "$shims/$tool" 2>/dev/null || true
done
export FERROW_DOC_SHIM_PATH=$shims

where() { cat "$blocks/$1.where"; }
placed() {  # the path a block's "# PATH" line names, in the sandbox; nothing without one
  local first
  first=$(head -n 1 "$blocks/$1.body")
  case $first in
    "# ~/"*) first=${first#"# ~/"}; printf "%s" "$home/${first%% *}" ;;
    "# /"*) first=${first#"# "}; sed -f "$scratch/rewrite.sed" <<<"${first%% *}" ;;
  esac
}

# First every file a block names is put in place.
for kind_file in "$blocks"/*.kind; do
  b=$(basename "$kind_file" .kind) kind=$(cat "$kind_file")
  case $kind in ini | netrc | oauth | systemd) ;; *) continue ;; esac
  path=$(placed "$b")
  [ -n "$path" ] || continue
  mkdir -p "$(dirname "$path")"
  cp "$blocks/$b.body" "$path"
  [ "$kind" = netrc ] || [ "$kind" = oauth ] && chmod 600 "$path"
done

in_sandbox() {  # bash -e running a script file in the sandbox
  (cd "$tree" && PATH=$shims bash -e -o pipefail "$1")
}

# A unit, or a unit template with a drop-in, in a copy that runs the built
# binary, verified by systemd-analyze.
verify_unit() {  # BLOCK
  local b=$1 first dir unit
  command -v systemd-analyze >/dev/null || { echo "systemd-analyze not installed: $(where "$b") not verified" >&2; return; }
  dir=$(mktemp -d "$scratch/unit.XXXXXX")
  cp "$root/etc/systemd/system/"* "$dir/" 2>/dev/null
  first=$(head -n 1 "$blocks/$b.body")
  case $first in
    "# systemctl edit "*)
      unit=${first#"# systemctl edit "}
      unit="ferrow@.${unit##*.}"
      sed "s#@CMAKE_INSTALL_FULL_BINDIR@/ferrow#$ferrow#; s#@[A-Z_]*@#/usr#g" "$src/dist/systemd/$unit.in" >"$dir/$unit"
      cat "$blocks/$b.body" >>"$dir/$unit" ;;
    *)
      unit=$(basename "$(placed "$b")")
      sed "s#/usr/bin/ferrow#$ferrow#" "$blocks/$b.body" >"$dir/$unit" ;;
  esac
  out=$(cd "$dir" && MANPATH=$build/man SYSTEMD_UNIT_PATH="$dir:" systemd-analyze verify "./$unit" 2>&1) ||
    fail "$(where "$b"): systemd-analyze verify: $out"
  [ -z "$out" ] || fail "$(where "$b"): systemd-analyze verify warned: $out"
}

promtool=$(command -v promtool || true)
for kind_file in "$blocks"/*.kind; do
  b=$(basename "$kind_file" .kind) kind=$(cat "$kind_file")
  body=$blocks/$b.body
  case $kind in
    sh)
      sed -f "$scratch/rewrite.sed" "$body" >"$scratch/block.sh"
      in_sandbox "$scratch/block.sh" >"$scratch/block.out" 2>&1 ||
        fail "$(where "$b"): the commands failed:
$(cat "$scratch/block.out")" ;;
    cron)
      while read -r minute hour day month weekday command; do
        [[ -z $minute || $minute == \#* ]] && continue
        for field in "$minute" "$hour" "$day" "$month" "$weekday"; do
          [[ $field =~ ^[0-9*/,-]+$ ]] || fail "$(where "$b"): no crontab time field: $field"
        done
        printf '%s\n' "$command" >"$scratch/block.sh"
        in_sandbox "$scratch/block.sh" >"$scratch/block.out" 2>&1 ||
          fail "$(where "$b"): the crontab command failed:
$(cat "$scratch/block.out")"
      done <"$body" ;;
    ini | netrc)
      file=$(placed "$b")
      [ -n "$file" ] || { file=$scratch/mapped/$b.$kind; cp "$body" "$file"; chmod 600 "$file"; }
      if [ "$kind" = ini ]; then
        command=(ferrow -config "$file" -dry-run)
        grep -q '^caldav *=' "$body" || command+=(-caldav https://dav.example.com/)
        grep -q '^cal *=' "$body" || command+=(-cal Work)
        grep -q '^ics *=' "$body" || command+=(-ics https://example.com/team.ics)
        grep -q '^netrc *=' "$body" || command+=(-netrc "$home/.netrc")
      else
        command=(ferrow -netrc "$file" -caldav https://dav.example.com/ -cal Work -ics https://example.com/team.ics -dry-run)
      fi
      printf '%q ' "${command[@]}" >"$scratch/block.sh"
      in_sandbox "$scratch/block.sh" >"$scratch/block.out" 2>&1 ||
        fail "$(where "$b"): a dry run with it failed:
$(cat "$scratch/block.out")" ;;
    systemd) verify_unit "$b" ;;
    yaml)
      if [ -n "$promtool" ]; then
        cp "$body" "$scratch/rules.yml"
        out=$("$promtool" check rules "$scratch/rules.yml" 2>&1) || fail "$(where "$b"): promtool check rules: $out"
      else
        echo "promtool not installed: $(where "$b") not checked" >&2
      fi ;;
    prometheus)
      if [ -n "$promtool" ]; then
        out=$("$promtool" check metrics <"$body" 2>&1) || fail "$(where "$b"): promtool check metrics: $out"
      else
        echo "promtool not installed: $(where "$b") not checked" >&2
      fi ;;
    oauth | text) ;;
    *) fail "$(where "$b"): a block of kind \"$kind\" (give it one of sh ini netrc cron systemd yaml prometheus oauth text)" ;;
  esac
done

# The metrics file of the service's run, when the documents made one.
for file in "$root"/var/lib/prometheus/node-exporter/*.prom; do
  [ -e "$file" ] || continue
  grep -q '^ferrow_run_outcome{.*} 0$' "$file" || fail "the run's metrics say it did not succeed: $(cat "$file")"
  if [ -n "$promtool" ]; then
    out=$("$promtool" check metrics <"$file" 2>&1) || fail "promtool check metrics $file: $out"
  fi
done

ran=$(grep -c '^ran: ' "$scratch/runs.log")
echo "$ran runs of ferrow against Radicale; $(grep -vc '^ran: ' "$scratch/runs.log") commands covered elsewhere or parsed:"
cat "$scratch/runs.log"
[ "$ran" -gt 0 ] || fail "no command ran ferrow"
finish
