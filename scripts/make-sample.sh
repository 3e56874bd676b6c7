#!/usr/bin/env bash
# make sample: writes a small file base to try restamp on, DIR/FILEBASE with
# a few HDR and IDX files of varied upload dates, and a drive map for it in
# DIR/config that only the printed command uses: the user's own drive map is
# left alone.
#   scripts/make-sample.sh DIR [PROGRAM]
set -euo pipefail

[ $# -ge 1 ] || { echo "usage: $0 DIR [PROGRAM]" >&2; exit 64; }
mkdir -p "$1"
dir=$(cd "$1" && pwd)
program=${2:-restamp}
[ -x "$program" ] && program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
base=$dir/FILEBASE

# A fresh base each time, also after a run or a break left it changed.
rm -rf "$base" "$dir/config"
mkdir -p "$base/HDR" "$base/IDX" "$dir/config/restamp"

# The four bytes of an upload date: the time word, then the date word, each
# low byte first (year less 1980 in bits 9-15, month 5-8, day 0-4).
date_bytes() {
  local year=$1 month=$2 day=$3 hour=$4 minute=$5
  local date=$(( (year - 1980) << 9 | month << 5 | day ))
  local time=$(( hour << 11 | minute << 5 ))
  printf "\\x$(printf %02x $((time & 255)))\\x$(printf %02x $((time >> 8)))"
  printf "\\x$(printf %02x $((date & 255)))\\x$(printf %02x $((date >> 8)))"
}

# Text padded with blanks to a width.
field() { printf "%-$2.$2s" "$1"; }

# A header record, 194 bytes: the file name, the description, the date at 57,
# the uploader and the rest, all opaque to restamp but for the date.
hdr_record() {  # name description uploader date...
  field "$1" 13; field "$2" 44; date_bytes "${@:4}"; field "$3" 36
  field "" 97
}

# An index record, 41 bytes: the file name, the date at 13, then the rest.
idx_record() {  # name date...
  field "$1" 13; date_bytes "${@:2}"; field "" 24
}

# One area a line: area name, file name, description, uploader, date.
entries="GAMES DOOM.ZIP Doom_shareware_episode_1.9 Sysop 1994 1 2 21 30
GAMES WOLF3D.ZIP Wolfenstein_3-D_shareware Lars_K 1993 5 17 8 5
GAMES KEEN4.ZIP Commander_Keen_4 Anna_P 1991 12 15 23 59
UTILS PKZ204G.EXE PKZIP_2.04g Sysop 1993 2 1 12 0
UTILS QEDIT.ZIP QEdit_text_editor Mike_R 1992 7 4 9 15
UPLOADS ARJ241.EXE ARJ_2.41_archiver Guest 1994 3 31 17 45"

while read -r area name description uploader date; do
  hdr_record "$name" "${description//_/ }" "${uploader//_/ }" $date >> "$base/HDR/$area.HDR"
  idx_record "$name" $date >> "$base/IDX/$area.IDX"
done <<< "$entries"

# The dialogue names a base as the board does, by drive letter.
drives=$dir/config/restamp/drives
echo "G: $dir" > "$drives"

cat <<EOF
A sample file base: $base
  (HDR and IDX files of the areas GAMES, UTILS and UPLOADS, 6 files in all)

Try the dialogue with the sample's own drive map, which maps drive G: to
$dir (your own drive map is not read or changed):

  XDG_CONFIG_HOME=$dir/config $program

and answer Y, then G:\\FILEBASE as the base directory, a month, day and
four-digit year, and Y. To map G: in your own drive map instead, add the line

  G: $dir

to your drive map, \$XDG_CONFIG_HOME/restamp/drives (~/.config/restamp/drives
where XDG_CONFIG_HOME is unset):

  mkdir -p ~/.config/restamp && echo 'G: $dir' >> ~/.config/restamp/drives

Or the command line, first what it would do, then the run:

  $program -n -d 1994-01-02 $base
  $program -y -d 1994-01-02 $base

make sample writes the base afresh each time.
EOF
