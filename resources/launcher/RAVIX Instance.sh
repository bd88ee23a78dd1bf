#!/bin/bash
# Starts RAVIX on the instance folder this launcher lives in. The program is named on the
# first line of "ravix_path.txt" (beside this script) that does not begin with "#". That line
# is taken literally: it must be the absolute path of an executable regular file, which is
# run as it stands, never expanded or evaluated by a shell.

fail() {
    printf 'RAVIX Instance: %s\n' "$1" >&2
    exit 1
}

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd -P) || fail "cannot find the folder of this launcher"
pathFile="$here/ravix_path.txt"
[[ -f $pathFile && -r $pathFile ]] || fail "\"$pathFile\" is missing or unreadable"

program=
found=0
while IFS= read -r line || [[ -n $line ]]; do
    if [[ $line != \#* ]]; then
        program=$line
        found=1
        break
    fi
done <"$pathFile"

[[ $found == 1 && -n $program ]] || fail "\"$pathFile\" names no RAVIX executable"
[[ $program == /* ]] || fail "the RAVIX path \"$program\" in \"$pathFile\" is not an absolute path"
[[ -e $program ]] || fail "the RAVIX executable \"$program\" does not exist; edit \"$pathFile\""
[[ -d $program ]] && fail "the RAVIX path \"$program\" is a folder, not an executable; edit \"$pathFile\""
[[ -f $program ]] || fail "the RAVIX path \"$program\" is not a regular file; edit \"$pathFile\""
[[ -x $program ]] || fail "the RAVIX executable \"$program\" is not executable; edit \"$pathFile\""

exec "$program" -d "$here"
