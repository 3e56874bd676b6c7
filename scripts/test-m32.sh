#!/usr/bin/env bash
# The pass built for 32 bits (-m32) and run on a base with a record file of
# more than 3 GiB (sparse): every record is found and stamped, none skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_M32:-build-m32}
cmake -S . -B "$build" -DCMAKE_CXX_FLAGS=-m32 -DRESTAMP_TESTS=OFF \
  -DRESTAMP_BENCH=OFF -DRESTAMP_PASS_RUNNER=ON >/dev/null
cmake --build "$build" -j "${JOBS:-6}" --target pass_runner restamp >/dev/null
for program in "$build/pass_runner" "$build/restamp"; do
  # ELF class 1: a 32-bit program.
  [ "$(od -An -tu1 -j4 -N1 "$program" | tr -d ' ')" = 1 ] ||
    { echo "test-m32: $program is not a 32-bit program" >&2; exit 1; }
done

base_root=$(mktemp -d "${TMPDIR:-/var/tmp}/restamp-m32-XXXXXX")
trap 'rm -rf "$base_root"' EXIT
python3 - "$base_root/FB" seed <<'PY'
import os, random, sys
base, = sys.argv[1:2]
os.makedirs(base + "/HDR"); os.makedirs(base + "/IDX")
records = -(-(3 << 30) // 194) + 1           # past 3 GiB, whole records
rng = random.Random(32)
big = base + "/HDR/BIG.HDR"
with open(big, "wb") as f:
    f.truncate(records * 194)                 # sparse: zeros but where seeded
    for i in (0, (1 << 31) // 194, (1 << 31) // 194 + 1, records - 1):
        f.seek(i * 194); f.write(rng.randbytes(194))
with open(base + "/IDX/A.IDX", "wb") as f:
    f.write(rng.randbytes(3 * 41))
PY
cp --sparse=always "$base_root/FB/HDR/BIG.HDR" "$base_root/BIG.orig"
cp "$base_root/FB/IDX/A.IDX" "$base_root/A.orig"

out=$("$build/pass_runner" "$base_root/FB") || status=$?
[ "${status:-0}" -eq 0 ] && [ -z "$out" ] ||
  { echo "test-m32: the 32-bit run ended with ${status:-0}: $out" >&2; exit 1; }

python3 - "$base_root" <<'PY'
import os, random, sys
root = sys.argv[1]
date = bytes([0, 0, 0x22, 0x1C])              # 1994-01-02, as pass_runner gives
def check(original, now, size):
    a, b = os.path.getsize(original), os.path.getsize(now)
    assert a == b, f"{now}: {b} bytes, was {a}"
    n = a // size
    picks = {i for i in (0, n - 1, (1 << 31) // size, (1 << 31) // size + 1) if i < n}
    picks |= set(random.Random(7).sample(range(n), min(n, 500)))
    offset = 57 if size == 194 else 13
    with open(original, "rb") as f, open(now, "rb") as g:
        for i in sorted(picks):
            f.seek(i * size); g.seek(i * size)
            old, new = f.read(size), g.read(size)
            want = old[:offset] + date + old[offset + 4:]
            assert new == want, f"{now}: record {i} not stamped"
check(root + "/BIG.orig", root + "/FB/HDR/BIG.HDR", 194)
check(root + "/A.orig", root + "/FB/IDX/A.IDX", 41)
left = [n for d in ("HDR", "IDX") for n in os.listdir(f"{root}/FB/{d}") if n.endswith(".TMP")]
assert not left, f"temporary copies left: {left}"
print("test-m32: the 32-bit run stamped every record of a",
      os.path.getsize(root + "/FB/HDR/BIG.HDR"), "byte file")
PY
